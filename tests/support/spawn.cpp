// Child processes started, waited for and stopped, each in a group of its
// own.
#include "spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

std::vector<char*> pointersTo(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

void redirect(const std::string& path, int targetFd)
{
    if (path.empty())
        return;  // kept as this process has it
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, targetFd) < 0)
        _exit(126);
    close(fd);
}

}  // namespace

pid_t spawnChild(const SpawnOptions& options)
{
    std::vector<char*> argv = pointersTo(options.argv);
    std::vector<char*> env = pointersTo(options.env);
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // only async-signal-safe calls from here on; a child starts with
        // SIGPIPE as programs expect it, whatever this process does with it
        signal(SIGPIPE, SIG_DFL);
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        redirect(options.stdoutPath, STDOUT_FILENO);
        // one file for both is opened once: two openings of it would each
        // write from their own offset, over what the other wrote
        if (!options.stderrPath.empty() && options.stderrPath == options.stdoutPath)
            dup2(STDOUT_FILENO, STDERR_FILENO);
        else
            redirect(options.stderrPath, STDERR_FILENO);
        if (options.inheritedFd >= 0)
            fcntl(options.inheritedFd, F_SETFD, 0);
        if (options.privateNetwork && unshare(CLONE_NEWNET) != 0)
            _exit(126);
        if (options.runAsOther
            && (setgroups(0, nullptr) != 0 || setresgid(options.gid, options.gid, options.gid) != 0
                || setresuid(options.uid, options.uid, options.uid) != 0))
            _exit(126);
        // A group of its own, so that stopping it stops whatever it
        // started too. When the test dies, it is asked to end, as by
        // a closed terminal, so a command's exit hooks still stop what
        // it started; this comes after any change of user, which clears it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(126);
        if (chdir(options.workDir.c_str()) != 0)
            _exit(126);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    // the group made here too, so that a stop right after the start
    // reaches it, whichever of the two comes first
    setpgid(pid, pid);
    return pid;
}

std::optional<int> waitForChild(pid_t pid, std::chrono::milliseconds timeout, rusage* usage)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = wait4(pid, &status, WNOHANG, usage);
        if (done == pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool hasEnded(pid_t pid)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

void stopChild(pid_t pid)
{
    kill(-pid, SIGTERM);
    if (!waitForChild(pid, std::chrono::seconds(5))) {
        kill(-pid, SIGKILL);
        waitForChild(pid, std::chrono::seconds(5));
    }
    // what it started and left behind, in its group
    kill(-pid, SIGKILL);
}

void addPreloads(const std::vector<std::string>& libraries, std::map<std::string, std::string>* env)
{
    std::string names, dirs;
    for (const std::string& library : libraries) {
        std::filesystem::path path(library);
        names += (names.empty() ? "" : ":") + path.filename().string();
        dirs += path.parent_path().string() + ":";
    }
    if (libraries.empty())
        return;
    (*env)["LD_PRELOAD"] = names;
    std::string& searched = (*env)["LD_LIBRARY_PATH"];
    searched = searched.empty() ? dirs.substr(0, dirs.size() - 1) : dirs + searched;
}

