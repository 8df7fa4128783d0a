// One run of the built program, its output kept, its end waited for.
#ifndef BRAMBLEVIEW_TESTS_PROGRAM_RUN_H
#define BRAMBLEVIEW_TESTS_PROGRAM_RUN_H

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.h"
#include "temp_dir.h"

// One run of the built program, its standard output and error kept in files.
struct ProgramOptions {
    std::string display;  // empty: no display at all
    std::string workDir = projectDir();
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> preload;   // libraries to preload, by path
    std::vector<std::string> launcher;  // a command that runs the program, valgrind say
    int inheritedFd = -1;               // a descriptor the program keeps, as WAYLAND_SOCKET names one
    // a runtime directory of its own, as a desktop session gives, where
    // env names none; false: none at all, as under sudo or su
    bool runtimeDir = true;
};

class ProgramRun {
public:
    explicit ProgramRun(const ProgramOptions& options);
    ~ProgramRun();  // kills the program if it still runs
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Shell-style exit status, or nothing if it still runs after the time-out;
    // asked again once the program has ended, the same status.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Whether the program has ended; its status can still be waited for.
    bool hasEnded() const;
    pid_t pid() const { return pid_; }

    // How it stands, for a failure to say: "it still runs (load average
    // …)", or "it ended with status 1; standard output: …; standard error:
    // …".
    std::string state();

    // Whether a library whose file name holds this is mapped in the program.
    bool hasLoaded(const std::string& library) const;

    // Everything the program has written so far, as bytes.
    std::string standardOutput() const;
    std::string standardError() const;
    bool waitForOutput(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // A memory figure in KiB from /proc/PID/status (VmRSS, RssAnon, ...);
    // 0 once the program is gone.
    long memoryKiB(const std::string& field = "VmRSS") const;

    // The time all its threads have spent on a CPU so far, as the
    // scheduler counts it.
    std::chrono::nanoseconds cpuTime() const;

private:
    TempDir files_;
    RuntimeDir runtime_;  // for a run not given one, as a desktop session has
    pid_t pid_ = -1;
    std::optional<int> status_;
};

#endif
