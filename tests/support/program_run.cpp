#include "program_run.h"

#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "spawn.h"

std::string glfwUnderTest()
{
    const char* dir = std::getenv("BRAMBLEVIEW_GLFW_LIBDIR");
    return dir != nullptr ? dir : "";
}

namespace {

// Whether the libglfw.so.3 found in dir, or the system's, can run on Wayland.
bool carriesWayland(const std::string& dir)
{
    void* library = dlopen(dir.empty() ? "libglfw.so.3" : (dir + "/libglfw.so.3").c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    bool found = dlsym(library, "glfwGetWaylandDisplay") != nullptr;
    dlclose(library);
    return found;
}

}  // namespace

std::string glfwVersionIn(const std::string& dir)
{
    void* library = dlopen(dir.empty() ? "libglfw.so.3" : (dir + "/libglfw.so.3").c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return "";
    auto getVersion = reinterpret_cast<void (*)(int*, int*, int*)>(dlsym(library, "glfwGetVersion"));
    int major = 0, minor = 0, revision = 0;
    if (getVersion != nullptr)
        getVersion(&major, &minor, &revision);
    dlclose(library);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
}

std::optional<std::string> glfwWithWayland(std::string* reason)
{
    if (!glfwUnderTest().empty())
        return glfwUnderTest();
    if (carriesWayland(""))
        return "";
    const std::string unpacked = GLFW_WAYLAND_LIBDIR;
    if (unpacked.empty())
        *reason = "the system's GLFW has no Wayland, and no Wayland build was given: configure with "
                  "BRAMBLEVIEW_GLFW_WAYLAND_DIR, as the test presets do";
    else if (!std::filesystem::exists(unpacked + "/libglfw.so.3"))
        *reason = "the system's GLFW has no Wayland, and its Wayland build is not in " + unpacked
                  + "; tools/test unpacks it there";
    else if (!carriesWayland(unpacked))
        *reason = "the GLFW in " + unpacked + " has no Wayland";
    else
        return unpacked;
    return std::nullopt;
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

bool ProgramRun::hasEnded() const
{
    return status_ || ::hasEnded(pid_);
}

bool ProgramRun::hasLoaded(const std::string& library) const
{
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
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
