// A stand-in desktop session whose sockets count who reaches for them.
#include "stand_in_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "spawn.h"
#include "test_environment.h"
#include "xserver.h"

namespace {

enum Kind { wayland, x, bus };
const char* const kindNames[] = {"Wayland socket", "X display", "bus"};

// The process at the other end of a connection, as "mutter --help
// (process 1234)", read at once, while it may still run.
std::string describePeer(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return "an unknown process";
    std::ifstream file("/proc/" + std::to_string(peer.pid) + "/cmdline", std::ios::binary);
    std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    while (!command.empty() && command.back() == '\0')
        command.pop_back();
    std::replace(command.begin(), command.end(), '\0', ' ');
    return (command.empty() ? "a process that has ended" : command) + " (process " + std::to_string(peer.pid) + ")";
}

// A listening socket at a path; in the abstract namespace when the path
// starts with '\0', as an X server's first socket is.
int listenAt(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path.substr(path[0] == '\0'));
    std::memcpy(address.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] != '\0'));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 64) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

const std::string xSocketDir = "/tmp/.X11-unix";

}  // namespace

StandInSession::StandInSession()
{
    const std::string runtime = runtime_.path().string();
    // wayland-0, where a client looks with no WAYLAND_DISPLAY, and the
    // socket the session names, by its full path as some desktops do
    listening_.push_back({listenAt(runtime + "/wayland-0"), wayland});
    listening_.push_back({listenAt(runtime + "/wayland-1"), wayland});
    listening_.push_back({listenAt(runtime + "/bus"), bus});
    // An X display that no server has: its lock, its abstract socket, which
    // Xlib tries first, and its socket in the file system, as an X server
    // keeps them.
    for (int number = firstTestDisplay; number < lastTestDisplay && display_ < 0; ++number) {
        const std::string name = xSocketDir + "/X" + std::to_string(number);
        if (!claimXDisplay(number, &xLockPath_))
            continue;
        int fd = listenAt(std::string(1, '\0') + name);
        if (fd < 0) {
            unlink(xLockPath_.c_str());
            continue;
        }
        display_ = number;
        listening_.push_back({fd, x});
        if (mkdir(xSocketDir.c_str(), 0) == 0)
            chmod(xSocketDir.c_str(), 01777);  // as an X server leaves it, whatever the umask
        int fileFd = listenAt(name);
        if (fileFd >= 0) {
            xSocketPath_ = name;
            listening_.push_back({fileFd, x});
        }
    }
    for (const Listening& socket : listening_)
        if (socket.fd < 0)
            throw std::runtime_error("the stand-in session could not listen where a session's sockets are");
    if (display_ < 0)
        throw std::runtime_error("the stand-in session found no free X display");
    if (pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    runtime_.write(".Xauthority", "");
    watcher_ = std::thread([this] { watch(); });
}

StandInSession::~StandInSession()
{
    if (watcher_.joinable()) {
        (void)!write(stopPipe_[1], "", 1);
        watcher_.join();
    }
    for (int fd : stopPipe_)
        if (fd >= 0)
            close(fd);
    for (const Listening& socket : listening_)
        if (socket.fd >= 0)
            close(socket.fd);
    if (!xSocketPath_.empty())
        unlink(xSocketPath_.c_str());
    if (display_ >= 0)
        unlink(xLockPath_.c_str());
}

// Counts every connection and hangs up at once, until told to stop.
void StandInSession::watch()
{
    std::vector<pollfd> fds = {{stopPipe_[0], POLLIN, 0}};
    for (const Listening& socket : listening_)
        fds.push_back({socket.fd, POLLIN, 0});
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents != 0)
            return;
        for (size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            for (int client; (client = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                const std::string who = describePeer(client);
                close(client);
                const std::lock_guard<std::mutex> lock(callersMutex_);
                callers_.push_back(who + " to its " + kindNames[listening_[i - 1].kind]);
                ++counts_[listening_[i - 1].kind];
            }
        }
    }
}

std::map<std::string, std::string> StandInSession::variables() const
{
    const std::string runtime = runtime_.path().string();
    return {{"DISPLAY", ":" + std::to_string(display_)},
            {"WAYLAND_DISPLAY", runtime + "/wayland-1"},
            {"XAUTHORITY", runtime + "/.Xauthority"},
            {"XDG_RUNTIME_DIR", runtime},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_CURRENT_DESKTOP", "GNOME"},
            {"XDG_SESSION_DESKTOP", "gnome"},
            {"DESKTOP_SESSION", "gnome"},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus"}};
}

std::vector<std::string> StandInSession::environment() const
{
    // as a terminal has it: the session's variables, and nothing the tests add
    return environmentWith(variables());
}

std::vector<std::string> StandInSession::callers() const
{
    const std::lock_guard<std::mutex> lock(callersMutex_);
    return callers_;
}

StandInSession::Connections StandInSession::connections() const
{
    return {counts_[wayland].load(), counts_[x].load(), counts_[bus].load()};
}

std::string StandInSession::describeConnections() const
{
    Connections made = connections();
    return std::to_string(made.wayland) + " connections to its Wayland socket, " + std::to_string(made.x)
           + " to its X display, " + std::to_string(made.bus) + " to its bus";
}
