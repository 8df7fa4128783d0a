// The care the program takes of the display it runs on: which display the
// window opens on, and the program's end when that display goes.
//
// GLFW 3.4 and later run on Wayland too, and there GLFW says nothing when
// its connection to the compositor ends, as when the compositor quits or
// refuses a request: it closes the window, as a close request would. Where
// the connection ends at a bad moment, GLFW can also spin on it for good,
// at full CPU: inside glfwInit or glfwTerminate, waiting for an answer that
// can no longer come, or between frames, on events it can no longer
// dispatch. So the program watches the connection itself, from a thread of
// its own, and ends once it has gone:
//   - while GLFW starts, as a start that failed: "Failed to create GLFW
//     window" and status 255 (EndTheStartIfTheDisplayGoes);
//   - once the window is up, saying so on standard error, with status 1
//     (DisplayWatch).
// On X11, Xlib's own handler ends the program with status 1 and a line of
// its own. GLFW 3.3 can tell neither its platform nor its display, so built
// against it, the program takes none of this care.
#ifndef BRAMBLEVIEW_DISPLAY_WATCH_H
#define BRAMBLEVIEW_DISPLAY_WATCH_H

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#if GLFW_VERSION_MAJOR > 3 || GLFW_VERSION_MINOR >= 4
#define GLFW_EXPOSE_NATIVE_WAYLAND
#include <GLFW/glfw3native.h>
#define BRAMBLEVIEW_GLFW_HAS_WAYLAND 1
#else
struct wl_display;
#endif

// Whether the environment variable names something: set, and not empty.
inline bool isSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// An X display named alone, as after ssh -X or startx beside a Wayland
// session.
inline bool anXDisplayIsNamedAlone()
{
    return isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("WAYLAND_SOCKET");
}

// The line and status of a start that failed: there is no window.
[[noreturn]] inline void endAsAFailedStart()
{
    std::cout << "Failed to create GLFW window" << std::endl;
    std::_Exit(255);
}

inline void sayTheDisplayIsLost(int error)
{
    std::cerr << "Lost the connection to the Wayland display: " << std::strerror(error) << std::endl;
}

#ifdef BRAMBLEVIEW_GLFW_HAS_WAYLAND

// GLFW tries Wayland first, and with no Wayland display named, libwayland
// still connects to wayland-0 in XDG_RUNTIME_DIR: another session's
// compositor, where the X display named alone is the one the user is on.
inline bool asksGLFWForX11()
{
    return anXDisplayIsNamedAlone() && glfwPlatformSupported(GLFW_PLATFORM_X11);
}

inline void preferANamedX11Display()
{
    if (asksGLFWForX11())
        glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
}

// Whether GLFW will try Wayland as it starts: not where the program asks
// it for X11, nor where the session says it is an X11 one and names an X
// display, as GLFW 3.4 and 3.5 choose; a stale WAYLAND_DISPLAY there
// changes nothing.
inline bool glfwTriesWayland()
{
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const bool x11Session = session != nullptr && std::strcmp(session, "x11") == 0 && std::getenv("DISPLAY");
    return glfwPlatformSupported(GLFW_PLATFORM_WAYLAND) && !asksGLFWForX11() && !x11Session;
}

// Whether libwayland can look for the display: a connection handed over,
// an absolute path, or a runtime directory to look in. Without one it
// would complain, and GLFW will again.
inline bool aWaylandDisplayCanBeLookedFor()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    return std::getenv("WAYLAND_SOCKET") != nullptr || (name != nullptr && name[0] == '/')
           || (runtimeDir != nullptr && runtimeDir[0] == '/');
}

// GLFW opens its Wayland connection inside glfwInit, out of reach. To watch
// it from the first moment, the program opens it itself and hands it over,
// as a compositor hands one to a program it starts: in WAYLAND_SOCKET,
// which libwayland takes and clears. One that a parent handed over the same
// way is taken as libwayland takes it, and handed on. Either is asked one
// question first: a compositor that accepts the connection and cannot
// answer on it, as one that has just gone, is no display to start on, and
// GLFW 3.4 would crash there. Returns the descriptor GLFW is to take, or
// -1 where GLFW will not take one.
inline int waylandConnectionForGLFW()
{
    if (!glfwTriesWayland() || !aWaylandDisplayCanBeLookedFor())
        return -1;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        return -1;
    if (wl_display_roundtrip(display) < 0)
        endAsAFailedStart();
    const int forGLFW = fcntl(wl_display_get_fd(display), F_DUPFD_CLOEXEC, 0);
    wl_display_disconnect(display);  // its one question answered, it leaves nothing behind
    setenv("WAYLAND_SOCKET", std::to_string(forGLFW).c_str(), 1);
    return forGLFW;
}

// The Wayland display GLFW runs on; null where it runs on X11.
inline wl_display* waylandDisplay()
{
    return glfwGetPlatform() == GLFW_PLATFORM_WAYLAND ? glfwGetWaylandDisplay() : nullptr;
}

inline int displayError(wl_display* display)
{
    return wl_display_get_error(display);
}

// Whether the compositor answers, or the connection has ended.
inline bool compositorAnswers(wl_display* display)
{
    return wl_display_roundtrip(display) >= 0;
}

// Whether the connection has ended, seen from its descriptor.
inline bool hungUp(int connection)
{
    pollfd end = {connection, 0, 0};
    return poll(&end, 1, 0) == 1 && (end.revents & (POLLHUP | POLLERR)) != 0;
}

// Whether GLFW's Wayland connection has ended, where glfwTerminate would
// wait on it for good.
inline bool waylandConnectionEnded()
{
    wl_display* display = waylandDisplay();
    return display != nullptr && (displayError(display) != 0 || hungUp(wl_display_get_fd(display)));
}

#else

inline void preferANamedX11Display() {}
inline int waylandConnectionForGLFW() { return -1; }
inline wl_display* waylandDisplay() { return nullptr; }
inline int displayError(wl_display*) { return 0; }
inline bool compositorAnswers(wl_display*) { return true; }
inline bool waylandConnectionEnded() { return false; }

#endif

// Watches GLFW's Wayland connection while GLFW starts, from before glfwInit
// until it goes out of scope. Once the connection has hung up, GLFW is given
// half a second to come back by itself; then the program ends as a start
// that failed: the line setupGLFW prints where there is no window, and 255.
class EndTheStartIfTheDisplayGoes {
public:
    EndTheStartIfTheDisplayGoes()
    {
        const int forGLFW = waylandConnectionForGLFW();
        if (forGLFW < 0)
            return;
        connection_ = fcntl(forGLFW, F_DUPFD_CLOEXEC, 0);
        thread_ = std::thread([this] { watch(); });
    }

    ~EndTheStartIfTheDisplayGoes()
    {
        if (thread_.joinable()) {
            eventfd_write(stop_, 1);
            thread_.join();
            close(connection_);
        }
        close(stop_);
    }

    EndTheStartIfTheDisplayGoes(const EndTheStartIfTheDisplayGoes&) = delete;
    EndTheStartIfTheDisplayGoes& operator=(const EndTheStartIfTheDisplayGoes&) = delete;

private:
    void watch()
    {
        // poll reports a hang-up whatever it is asked for
        pollfd events[] = {{stop_, POLLIN, 0}, {connection_, 0, 0}};
        if (!waitFor(events, 2, -1) || events[0].revents != 0)
            return;
        if (waitFor(events, 1, 500))
            return;
        endAsAFailedStart();
    }

    // Whether one of the events came within the time-out (-1: none).
    static bool waitFor(pollfd* events, int count, int milliseconds)
    {
        int ready;
        while ((ready = poll(events, count, milliseconds)) < 0 && errno == EINTR) {
        }
        return ready > 0;
    }

    int connection_ = -1;  // the program's own descriptor on it
    int stop_ = eventfd(0, EFD_CLOEXEC);
    std::thread thread_;
};

// Watches GLFW's Wayland display while the program draws, from its
// construction, until it goes out of scope: 20 times a second, it asks
// libwayland whether the connection is in error, and once it is, ends the
// program, saying so on standard error, with status 1.
class DisplayWatch {
public:
    DisplayWatch() : display_(waylandDisplay())
    {
        if (display_ != nullptr)
            thread_ = std::thread([this] { watch(); });
    }

    ~DisplayWatch() { stop(); }

    DisplayWatch(const DisplayWatch&) = delete;
    DisplayWatch& operator=(const DisplayWatch&) = delete;

    // Once the window has closed, asks the compositor whether it is there,
    // and returns the program's exit status: 1 where the window closed
    // because the display went, said so on standard error, since GLFW
    // closes it without a word then; else 0. A compositor still there
    // answers at once; one that never answers, as a frozen one, is given a
    // second, after which the watch ends the program with 0, as the close
    // came first.
    int waitForTheCompositorsAnswer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
            endsBy_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        woken_.notify_one();
        wl_display* display = waylandDisplay();
        const bool lost = display != nullptr && !compositorAnswers(display);
        stop();
        if (!lost)
            return 0;
        sayTheDisplayIsLost(displayError(display));
        return 1;
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopped_) {
            if (!ending_) {
                if (int error = displayError(display_)) {
                    sayTheDisplayIsLost(error);
                    std::_Exit(1);
                }
            } else if (std::chrono::steady_clock::now() >= endsBy_) {
                std::_Exit(0);  // the compositor never answered: the close came first
            }
            woken_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        woken_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

    wl_display* display_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopped_ = false;
    bool ending_ = false;  // the loop has ended, and the program ends by this time at the latest
    std::chrono::steady_clock::time_point endsBy_;
    std::thread thread_;
};

#endif
