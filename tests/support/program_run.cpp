// One run of the built program, its output kept, its end waited for.
#include "program_run.h"

#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "build_paths.h"
#include "glfw_under_test.h"
#include "spawn.h"
#include "test_environment.h"
#include "wait.h"


// Builds a command line and an environment, spawns the program with its output going to files, and
// then watches it through its process id, those files and /proc. status_ is the shared state: it
// stays empty until waitForExit collects the exit status, and from then on the stored value
// answers instead of the process id. The output can be read while the program runs and after it
// has ended.
ProgramRun::ProgramRun(const ProgramOptions& options)
{
    SpawnOptions spawn;
    spawn.argv = options.launcher;
    spawn.argv.push_back(brambleviewExe());
    spawn.argv.insert(spawn.argv.end(), options.args.begin(), options.args.end());
    std::map<std::string, std::string> env = options.env;
    if (!options.display.empty())
        env["DISPLAY"] = options.display;
    // emplace leaves a value already in options.env alone, whereas the display above overwrites
    // one.
    if (options.runtimeDir)
        env.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
    if (!glfwUnderTest().empty())
        env.emplace("LD_LIBRARY_PATH", glfwUnderTest());
    addPreloads(options.preload, &env);
    spawn.env = testEnvironment(env);
    spawn.workDir = options.workDir;
    spawn.inheritedFd = options.inheritedFd;
    spawn.stdoutPath = (files_.path() / "stdout").string();
    spawn.stderrPath = (files_.path() / "stderr").string();
    pid_ = spawnChild(spawn);
}

ProgramRun::~ProgramRun()
{
    // A collected child's id may already belong to another process, so the signal goes out only
    // while no status is stored. The wait afterwards reaps the killed child.
    if (!status_) {
        kill(pid_, SIGKILL);
        waitForChild(pid_, std::chrono::seconds(5));
    }
}

std::optional<int> ProgramRun::waitForExit(std::chrono::milliseconds timeout)
{
    // A child's status can be collected once only, so it is kept for later calls; a time-out
    // leaves status_ empty and the next call waits again.
    if (!status_)
        status_ = waitForChild(pid_, timeout);
    return status_;
}

bool ProgramRun::hasEnded() const
{
    return status_ || ::hasEnded(pid_);
}

std::string ProgramRun::state()
{
    // A zero time-out makes this a poll, but one that stores the status if the program has ended.
    std::optional<int> status = waitForExit(std::chrono::milliseconds(0));
    if (!status)
        return "it still runs (" + loadNow() + ")";
    return "it ended with status " + std::to_string(*status) + "; standard output: \"" + standardOutput()
           + "\"; standard error: \"" + standardError() + "\"";
}

bool ProgramRun::hasLoaded(const std::string& library) const
{
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    // Matches any part of a line in the maps, the directory included, so a short name may match
    // more than the library meant.
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos)
            return true;
    return false;
}

std::string ProgramRun::standardOutput() const
{
    return files_.read("stdout");
}

std::string ProgramRun::standardError() const
{
    return files_.read("stderr");
}

bool ProgramRun::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The text is looked for before the clock is, so output already there succeeds even with a
    // zero time-out. Each look reads the whole file again.
    while (standardOutput().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::chrono::nanoseconds ProgramRun::cpuTime() const
{
    long long total = 0;
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ignored)) {
        std::ifstream schedstat(task.path() / "schedstat");
        long long onCpu = 0;
        // The first figure in schedstat is the time on a CPU in nanoseconds. A thread that ends
        // between the listing and the read adds nothing.
        if (schedstat >> onCpu)
            total += onCpu;
    }
    return std::chrono::nanoseconds(total);
}

long ProgramRun::memoryKiB(const std::string& field) const
{
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string name;
    long kib = 0;
    // Goes word by word until one equals the field with its colon: "VmRSS: 5120 kB" gives 5120. A
    // field that is not there leaves 0.
    while (status >> name)
        if (name == field + ":" && status >> kib)
            break;
    return kib;
}
