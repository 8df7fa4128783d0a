// A private X server, Xvfb unless said, on a display number claimed as X
// servers claim one.
#include "xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "test_environment.h"

using namespace std::chrono_literals;

// Whether an X server already has display number n: its abstract socket,
// which a chroot shares with the host, or its socket in the file system.
bool displayTaken(int n)
{
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(path.c_str(), F_OK) == 0)
        return true;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.data(), path.size());  // the abstract name
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) != 0;
    close(fd);
    return taken;
}

// Locks display n as X servers lock one: the process id is written to a
// file of its own first, then linked in place, which fails where a lock is
// there already. A lock is thus never seen empty, which an X server looking
// for a free display removes as bogus, and the next run as left over.
bool claimXDisplay(int n, std::string* lockPath)
{
    *lockPath = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string written = *lockPath + ".brambleview-" + std::to_string(getpid());
    int fd = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444);
    if (fd < 0)
        return false;
    char pid[16];
    int length = snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    bool linked = write(fd, pid, static_cast<size_t>(length)) == length;
    close(fd);
    linked = linked && link(written.c_str(), lockPath->c_str()) == 0;
    unlink(written.c_str());
    if (!linked)
        return false;
    if (displayTaken(n)) {
        unlink(lockPath->c_str());
        return false;
    }
    return true;
}

namespace {

SpawnOptions xvfb(int width, int height)
{
    SpawnOptions options;
    options.argv = {"/usr/bin/Xvfb", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24"};
    options.env = testEnvironment();
    return options;
}

}  // namespace

XServer::XServer(int width, int height) : XServer(xvfb(width, height)) {}

XServer::XServer(const SpawnOptions& server)
{
    for (int n = firstTestDisplay; n < lastTestDisplay && display_.empty(); ++n) {
        if (!claimXDisplay(n, &lockPath_))
            continue;
        if (!start(n, server))
            unlink(lockPath_.c_str());
    }
    if (display_.empty())
        throw std::runtime_error(server.argv.front() + " did not start");
}

// Starts the server on display n; whether it came up. It says its number
// once it accepts connections.
bool XServer::start(int n, SpawnOptions options)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int readEnd = fds[0];
    int writeEnd = fds[1];

    options.argv.insert(options.argv.end(), {":" + std::to_string(n), "-nolock", "-displayfd", std::to_string(writeEnd),
                                             "-nolisten", "tcp", "-noreset"});
    options.inheritedFd = writeEnd;
    pid_ = spawnChild(options);
    close(writeEnd);

    std::string number;
    pollfd waiting = {readEnd, POLLIN, 0};
    char c;
    while (poll(&waiting, 1, 10000) > 0 && read(readEnd, &c, 1) == 1 && c != '\n')
        number += c;
    close(readEnd);
    if (number.empty()) {
        ::kill(pid_, SIGKILL);
        waitForChild(pid_, 5s);
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XServer::kill()
{
    ::kill(pid_, SIGKILL);
    waitForChild(pid_, 5s);
}

XServer::~XServer()
{
    stopChild(pid_);
    unlink(lockPath_.c_str());
}
