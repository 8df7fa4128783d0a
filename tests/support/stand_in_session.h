// A stand-in desktop session whose sockets count who reaches for them.
#ifndef BRAMBLEVIEW_TESTS_STAND_IN_SESSION_H
#define BRAMBLEVIEW_TESTS_STAND_IN_SESSION_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

// A user's desktop session as the programs started in it see it, with no
// desktop behind it: listening sockets where the session keeps its
// Wayland socket (named by its full path, and wayland-0 beside it), its X
// display and its bus, each counting who connects and hanging up at
// once, and the variables a terminal in that session has. Whatever runs inside and reaches one of them would have reached
// the user's own desktop.
class StandInSession {
public:
    StandInSession();  // throws when a socket cannot be had
    ~StandInSession();
    StandInSession(const StandInSession&) = delete;
    StandInSession& operator=(const StandInSession&) = delete;

    // The session's variables: those of tests/support/session-variables that a
    // desktop sets (WAYLAND_SOCKET, a descriptor handed down, it does not).
    std::map<std::string, std::string> variables() const;

    // This process's environment with the session's variables in it, as a
    // terminal on the desktop has it.
    std::vector<std::string> environment() const;

    struct Connections {
        int wayland, x, bus;
        int total() const { return wayland + x + bus; }
    };
    Connections connections() const;

    // "0 connections to its Wayland socket, 0 to its X display, 0 to its bus"
    std::string describeConnections() const;

    // Who connected, each as "mutter --help (process 1234) to its bus".
    std::vector<std::string> callers() const;

private:
    void watch();

    RuntimeDir runtime_;
    int display_ = -1;          // the X display's number
    std::string xSocketPath_;   // the X display's socket in the file system, if made
    std::string xLockPath_;
    struct Listening {
        int fd;
        int kind;  // an index into counts_
    };
    std::vector<Listening> listening_;
    int stopPipe_[2] = {-1, -1};
    std::atomic<int> counts_[3] = {0, 0, 0};  // Wayland, X, bus
    mutable std::mutex callersMutex_;
    std::vector<std::string> callers_;
    std::thread watcher_;
};

#endif
