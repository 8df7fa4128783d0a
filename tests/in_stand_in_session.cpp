// Runs a command inside a stand-in desktop session, as if typed in a
// terminal on the user's desktop, and fails when anything it started
// connected to the session's Wayland socket, X display or bus. tools/test
// runs every suite so. Usage: in_stand_in_session COMMAND [ARG...]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include "leftovers.h"
#include "stand_in_session.h"
#include "temp_dir.h"

namespace {

std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: in_stand_in_session COMMAND [ARG...]\n";
        return 2;
    }
    removeLeftoversOfEndedRuns();
    StandInSession session;
    std::vector<std::string> env = session.environment();
    std::vector<char*> envp = pointersTo(env);

    // Ctrl-C reaches the command from the terminal; this waits for its end
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        execvpe(argv[1], argv + 1, envp.data());
        std::cerr << "in_stand_in_session: cannot run " << argv[1] << "\n";
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    if (session.connections().total() == 0) {
        std::cout << "Nothing reached the stand-in desktop session: " << session.describeConnections() << ".\n";
        return code;
    }
    std::cerr << "Something reached for the user's desktop: the stand-in desktop session counted "
              << session.describeConnections() << ".\n";
    for (const std::string& caller : session.callers())
        std::cerr << "  from " << caller << "\n";
    return code != 0 ? code : 1;
}
