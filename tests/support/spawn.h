// Child processes started, waited for and stopped, each in a group of its
// own.
#ifndef BRAMBLEVIEW_TESTS_SPAWN_H
#define BRAMBLEVIEW_TESTS_SPAWN_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct SpawnOptions {
    std::vector<std::string> argv;     // argv[0] is the program's path
    std::vector<std::string> env;      // NAME=value entries, the whole environment
    std::string workDir = ".";
    std::string stdoutPath = "/dev/null";  // empty: this process's own
    std::string stderrPath = "/dev/null";
    int inheritedFd = -1;              // one extra descriptor the child keeps open
    uid_t uid = 0;                     // with runAsOther, the user and group
    gid_t gid = 0;                     // the child runs as
    bool runAsOther = false;
    // A network namespace of its own, so that abstract socket names, such
    // as the X displays an Xwayland picks among, are not shared with the
    // host. Needs root; sockets in the file system still reach out.
    bool privateNetwork = false;
};

// Starts a child in a process group of its own, asked to end (SIGTERM)
// when the test process dies, so a failed test never leaves an X server
// or a window behind.
pid_t spawnChild(const SpawnOptions& options);

// Shell-style status: the exit code, or 128 + signal; nothing on time-out.
// With usage, also what the child consumed.
std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds timeout, rusage* usage = nullptr);

// Whether the child has ended; it can still be waited for.
bool hasEnded(pid_t pid);

// Asks the child and everything in its group to end, and kills them if
// the child has not ended within a few seconds.
void stopChild(pid_t pid);

// Preloads these libraries: LD_PRELOAD gets their bare file names and
// LD_LIBRARY_PATH their directories, ahead of any it holds. The loader
// splits LD_PRELOAD on spaces, so full paths would break in a checkout
// whose path holds one.
void addPreloads(const std::vector<std::string>& libraries, std::map<std::string, std::string>* env);

#endif
