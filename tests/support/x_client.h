// The test's own connection to a private X server, as a user and a window
// manager.
#ifndef BRAMBLEVIEW_TESTS_X_CLIENT_H
#define BRAMBLEVIEW_TESTS_X_CLIENT_H

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "image.h"

// The test's own connection to a private X server: it finds the program's
// window, types on the keyboard, asks the window to close, resizes it and
// reads back its pixels, the way a user and a window manager would.
// The program's window, by the title it gives it.
inline const std::string windowTitle = "Brambleview";

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // A viewable window with this title, at any depth, or None after the time-out.
    Window waitForWindow(const std::string& title,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same, of this process, as its _NET_WM_PID names it.
    Window waitForWindowOf(long pid, std::chrono::milliseconds timeout);

    // A window's title, as its _NET_WM_NAME has it, else its WM_NAME.
    std::string titleOf(Window window);

    // The titles of the windows the window manager lists, as a task bar
    // reads them: _NET_CLIENT_LIST, each by its _NET_WM_NAME.
    std::vector<std::string> listedWindows();

    // The viewable windows, in the order of their titles, once there are as
    // many as asked for; none after the time-out.
    std::vector<Window> waitForWindows(size_t count, std::chrono::milliseconds timeout);
    void move(Window window, int x, int y);

    // The largest viewable top-level window, as a nested compositor's
    // output is on a server of its own; None after the time-out.
    Window waitForLargestWindow(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    Window root() const { return DefaultRootWindow(display_); }

    // Closes the connection before the server goes away, which Xlib would
    // otherwise take as a fatal error; the client is of no more use.
    void disconnect();

    // Sets the server's X resources, as xrdb does ("Xft.dpi:\t192\n"),
    // and reads them back; empty where there are none.
    void setResources(const std::string& resources);
    std::string resources();

    // Whether a window manager runs, as EWMH has it say on the root window.
    bool windowManagerRuns();

    // Key state changes through XTest, as from the real keyboard.
    void pressKey(KeySym key);
    void releaseKey(KeySym key);

    // Moves the pointer through XTest, as the real mouse would.
    void movePointer(int x, int y);
    // The same, to a point of a window.
    void movePointerInto(Window window, int x, int y);
    // A click of the first button at this point of the screen, through XTest.
    void click(int x, int y);
    // Gives the window the keyboard, as a window manager's focus does.
    void focus(Window window);
    // The window the window manager has given the focus, as its
    // _NET_ACTIVE_WINDOW says; None where none.
    Window activeWindow();

    // Where a window is on the screen, and its size.
    struct Place {
        int x, y, width, height;
    };
    Place placeOf(Window window);
    // The window manager's frame around a client's window, as its
    // _NET_FRAME_EXTENTS says: left, right, top, bottom; zeros where it
    // says nothing.
    struct Extents {
        long left, right, top, bottom;
    };
    Extents frameExtentsOf(Window window);

    // WM_DELETE_WINDOW, the request a window manager's close button sends.
    void requestClose(Window window);
    void resize(Window window, int width, int height);
    void size(Window window, int* width, int* height);
    // An Expose of the whole window, as the X server sends when it is
    // uncovered, its content left as it is: its client draws all of it anew.
    void exposeWhole(Window window);

    // The window's contents; empty when it cannot be read.
    Image capture(Window window);

private:
    // The first viewable window that the test accepts, at any depth.
    Window findWindow(const std::function<bool(Window, const XWindowAttributes&)>& accepted);
    Window findBelow(Window parent, const std::function<bool(Window, const XWindowAttributes&)>& accepted);
    long pidOf(Window window);

    Display* display_;
};

#endif
