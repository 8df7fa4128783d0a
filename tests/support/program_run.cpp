#include "program_run.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "spawn.h"

std::string glfwUnderTest()
{
    const char* dir = std::getenv("BRAMBLEVIEW_GLFW_LIBDIR");
    return dir != nullptr ? dir : "";
}

ProgramRun::ProgramRun(const ProgramOptions& options)
{
    SpawnOptions spawn;
    spawn.argv = options.launcher;
    spawn.argv.push_back(BRAMBLEVIEW_EXE);
    spawn.argv.insert(spawn.argv.end(), options.args.begin(), options.args.end());
    std::map<std::string, std::string> env = options.env;
    if (!options.display.empty())
        env["DISPLAY"] = options.display;
    if (!glfwUnderTest().empty())
        env.emplace("LD_LIBRARY_PATH", glfwUnderTest());
    spawn.env = testEnvironment(env);
    spawn.workDir = options.workDir;
    spawn.stdoutPath = (files_.path() / "stdout").string();
    spawn.stderrPath = (files_.path() / "stderr").string();
    pid_ = spawnChild(spawn);
}

ProgramRun::~ProgramRun()
{
    if (!status_) {
        kill(pid_, SIGKILL);
        waitForChild(pid_, std::chrono::seconds(5));
    }
}

std::optional<int> ProgramRun::waitForExit(std::chrono::milliseconds timeout)
{
    if (!status_)
        status_ = waitForChild(pid_, timeout);
    return status_;
}

std::string ProgramRun::standardOutput() const
{
    return files_.read("stdout");
}

bool ProgramRun::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (standardOutput().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

long ProgramRun::memoryKiB(const std::string& field) const
{
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string name;
    long kib = 0;
    while (status >> name)
        if (name == field + ":" && status >> kib)
            break;
    return kib;
}
