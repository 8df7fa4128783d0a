// A private X server, Xvfb unless said, on a display number claimed as X
// servers claim one.
#ifndef BRAMBLEVIEW_TESTS_XSERVER_H
#define BRAMBLEVIEW_TESTS_XSERVER_H

#include <sys/types.h>

#include <string>

#include "spawn.h"

// The display numbers the tests' own servers take. A compositor's own
// Xwayland looks for a free one among the first 33 only (wlroots), and with
// two tests a CPU the tests' servers alone would fill those.
constexpr int firstTestDisplay = 100;
constexpr int lastTestDisplay = 1100;

// Whether an X server already has display number n: its abstract socket,
// which a chroot shares with the host, or its socket in the file system.
bool displayTaken(int n);

// Claims a free display number n the way X servers do, with /tmp/.Xn-lock
// holding a live process's id, so that a server or an Xwayland that picks
// a number for itself, in whatever network namespace, passes it by;
// whether it could. Xvfb makes no lock when it picks its own number.
bool claimXDisplay(int n, std::string* lockPath);

// A private X server on a display number that was free when it started,
// and locked as X servers lock theirs.
class XServer {
public:
    // An Xvfb with a screen of this size.
    explicit XServer(int width = 1920, int height = 1200);
    // Another X server, such as an Xwayland, started as these options say,
    // with the arguments that give it its display added.
    explicit XServer(const SpawnOptions& server);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }  // ":N"

    // Ends the server at once, as a crash would.
    void kill();

private:
    bool start(int n, SpawnOptions options);

    pid_t pid_ = -1;
    std::string display_;
    std::string lockPath_;
};

#endif
