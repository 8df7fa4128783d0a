// The test's own connection to a private X server, as a user and a window
// manager.
#include "x_client.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

#include "wait.h"

namespace {

// The program's window may vanish at any moment; an X error must not end the test.
int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib's default handler prints the error and ends the process. With this one the failed
    // request reports failure to its caller, so the methods below check results or start from
    // zeroed values.
    return 0;
}

// One colour channel of a pixel, scaled to 0..255. The mask's trailing zeros give the shift, and
// the mask shifted down is the channel's largest value. With mask 0xf800 the shift is 11 and the
// largest value 31, so a channel value of 16 gives 16 * 255 / 31 = 131, and 31 gives 255.
int channel(unsigned long pixel, unsigned long mask)
{
    // Without a set bit the loop below would find no end, and the division would be by zero.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    unsigned long bits = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / bits);
}

// A property of 32-bit items, such as CARDINAL or WINDOW, in the longs Xlib
// hands them in; empty where the window has none.
std::vector<long> longsOf(Display* display, Window window, const char* name, Atom type, long most)
{
    std::vector<long> items;
    Atom actualType;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False, type, &actualType,
                           &format, &count, &remaining, &data) == Success && data != nullptr) {
        const long* values = reinterpret_cast<long*>(data);
        // The count is of items, not bytes, and the copy is made before Xlib's buffer is freed.
        items.assign(values, values + count);
        XFree(data);
    }
    return items;
}

}  // namespace

// The window's title: _NET_WM_NAME as most programs set it, else WM_NAME.
std::string XClient::titleOf(Window window)
{
    std::string title;
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    // The length is asked for in units of 32 bits, so 1024 reads up to 4096 bytes of title.
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &count, &remaining,
                           &data) == Success && data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        // An empty _NET_WM_NAME counts as none, and WM_NAME is tried next.
        if (!title.empty())
            return title;
    }
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// The window's process, as _NET_WM_PID names it; 0 where it names none.
long XClient::pidOf(Window window)
{
    const std::vector<long> pid = longsOf(display_, window, "_NET_WM_PID", XA_CARDINAL, 1);
    return pid.size() == 1 ? pid.front() : 0;
}

// The titles keep the order of the window manager's list. A window that has gone since the list
// was read, or that has no title, still has its place in it, as an empty string.
std::vector<std::string> XClient::listedWindows()
{
    std::vector<std::string> titles;
    for (long window : longsOf(display_, root(), "_NET_CLIENT_LIST", XA_WINDOW, 4096))
        titles.push_back(titleOf(static_cast<Window>(window)));
    return titles;
}

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str()))
{
    if (display_ == nullptr)
        throw std::runtime_error("cannot connect to X display " + display);
    // The handler holds for the whole process, not for this connection alone.
    XSetErrorHandler(ignoreXError);
}

XClient::~XClient()
{
    disconnect();
}

void XClient::disconnect()
{
    if (display_ != nullptr)
        XCloseDisplay(display_);
    // The destructor calls this again after an explicit disconnect; the null pointer keeps the
    // display from being closed twice.
    display_ = nullptr;
}

// The test also serves as a visitor: one that always returns false is shown every viewable window,
// which is how the largest window and the list of windows are gathered.
Window XClient::findWindow(const std::function<bool(Window, const XWindowAttributes&)>& accepted)
{
    return findBelow(DefaultRootWindow(display_), accepted);
}

// The first viewable window below the given one, at any depth, that the
// test accepts: a window manager that draws frames makes a program's
// window the child of its frame.
Window XClient::findBelow(Window parentWindow, const std::function<bool(Window, const XWindowAttributes&)>& accepted)
{
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (!XQueryTree(display_, parentWindow, &root, &parent, &children, &count))
        return None;
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        // A window destroyed since the query fails here and is passed over. An unmapped one is
        // skipped with all below it, since no window is viewable under an unmapped parent.
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        // A window is asked before its children, so a frame that passes the test is found rather
        // than the client's window inside it.
        if (accepted(children[i], attributes))
            found = children[i];
        else
            found = findBelow(children[i], accepted);
    }
    XFree(children);
    return found;
}

void XClient::setResources(const std::string& resources)
{
    XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    // Waits until the server has handled the change, so that a program started next reads the new
    // resources.
    XSync(display_, False);
}

std::string XClient::resources()
{
    std::string resources;
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, 0, 65536, False, XA_STRING,
                           &type, &format, &count, &remaining, &data) == Success && data != nullptr) {
        resources.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return resources;
}

bool XClient::windowManagerRuns()
{
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display_, DefaultRootWindow(display_),
                                    XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False, XA_WINDOW,
                                    &type, &format, &count, &remaining, &data) == Success
                 && count == 1;
    // Xlib may hand back a buffer even where it holds no items, so it is freed whatever the
    // answer.
    if (data != nullptr)
        XFree(data);
    return found;
}

namespace {

// The window found, waiting for one to be found until the time-out.
template <typename Find>
Window waitFor(Find find, std::chrono::milliseconds timeout)
{
    Window found = None;
    waitUntil([&] { return (found = find()) != None; }, timeout);
    return found;
}

}  // namespace

// The pid must not be 0: pidOf gives 0 for a window that names no process, and such a window would
// match.
Window XClient::waitForWindowOf(long pid, std::chrono::milliseconds timeout)
{
    return waitFor([&] { return findWindow([&](Window window, const XWindowAttributes&) { return pidOf(window) == pid; }); },
                   timeout);
}

Window XClient::waitForWindow(const std::string& title, std::chrono::milliseconds timeout)
{
    return waitFor([&] { return findWindow([&](Window window, const XWindowAttributes&) { return titleOf(window) == title; }); },
                   timeout);
}

Window XClient::waitForLargestWindow(std::chrono::milliseconds timeout)
{
    return waitFor(
        [&] {
            // Each try starts afresh, so a window that has gone since the last one cannot be
            // returned.
            Window largest = None;
            long area = 0;
            findWindow([&](Window window, const XWindowAttributes& attributes) {
                // Only a strictly larger window replaces the one held, so where a child fills its
                // parent exactly, the parent, visited first, is kept.
                if (static_cast<long>(attributes.width) * attributes.height > area) {
                    area = static_cast<long>(attributes.width) * attributes.height;
                    largest = window;
                }
                return false;  // look at them all
            });
            return largest;
        },
        timeout);
}

std::vector<Window> XClient::waitForWindows(size_t count, std::chrono::milliseconds timeout)
{
    std::vector<std::pair<std::string, Window>> found;
    waitUntil(
        [&] {
            // Emptied on each try, or the same windows would be counted again.
            found.clear();
            findWindow([&](Window window, const XWindowAttributes&) {
                found.push_back({titleOf(window), window});
                return false;  // look at them all
            });
            return found.size() >= count;
        },
        timeout);
    // Pairs sort by title first, then by window id, which settles the order of equal titles.
    std::sort(found.begin(), found.end());
    std::vector<Window> windows;
    for (const auto& [title, window] : found)
        windows.push_back(window);
    // There may be more windows than asked for, and then all are returned; with fewer, none are.
    return windows.size() >= count ? windows : std::vector<Window>{};
}

void XClient::move(Window window, int x, int y)
{
    XMoveWindow(display_, window, x, y);
    XSync(display_, False);
}

void XClient::pressKey(KeySym key)
{
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the event comes at once.
    // The key stays down until releaseKey.
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), True, CurrentTime);
    XSync(display_, False);
}

void XClient::releaseKey(KeySym key)
{
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), False, CurrentTime);
    XSync(display_, False);
}

void XClient::movePointer(int x, int y)
{
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
}

void XClient::movePointerInto(Window window, int x, int y)
{
    XWarpPointer(display_, None, window, 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

void XClient::click(int x, int y)
{
    // XTest's button events happen wherever the pointer is, so it has to be moved first.
    movePointer(x, y);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

XClient::Place XClient::placeOf(Window window)
{
    XWindowAttributes attributes = {};
    Window child;
    int x = 0, y = 0;
    XGetWindowAttributes(display_, window, &attributes);
    // The attributes give a position relative to the parent, which may be a frame, so the window's
    // own origin is translated to the root's coordinates. A borderless window at 5, 30 in a
    // borderless frame at 100, 200 is at 105, 230.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

XClient::Extents XClient::frameExtentsOf(Window window)
{
    const std::vector<long> sides = longsOf(display_, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    if (sides.size() != 4)
        return {0, 0, 0, 0};
    return {sides[0], sides[1], sides[2], sides[3]};
}

Window XClient::activeWindow()
{
    const std::vector<long> active = longsOf(display_, root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    return active.size() == 1 ? static_cast<Window>(active.front()) : None;
}

void XClient::focus(Window window)
{
    // The server refuses the focus to a window that is not viewable; the error is ignored and the
    // focus stays where it was.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void XClient::requestClose(Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which itself
    // decides whether to close.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
}

void XClient::exposeWhole(Window window)
{
    XEvent event = {};
    event.xexpose.type = Expose;
    event.xexpose.window = window;
    // The position and the count of further Expose events stay 0 from the initialiser, so this one
    // event covers the window from its origin.
    size(window, &event.xexpose.width, &event.xexpose.height);
    XSendEvent(display_, window, False, ExposureMask, &event);
    XSync(display_, False);
}

void XClient::resize(Window window, int width, int height)
{
    // Under a window manager this may be only a request to it, so the new size need not hold yet
    // when the call returns.
    XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display_, False);
}

void XClient::size(Window window, int* width, int* height)
{
    // Zeroed first, so a window that has vanished gives a size of 0 by 0.
    XWindowAttributes attributes = {};
    XGetWindowAttributes(display_, window, &attributes);
    *width = attributes.width;
    *height = attributes.height;
}

Image XClient::capture(Window window)
{
    Image image;
    int width, height;
    size(window, &width, &height);
    XImage* shot = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // The server refuses, for one, a window that is not viewable; the image returned is then
    // empty.
    if (shot == nullptr)
        return image;
    image.width = width;
    image.height = height;
    image.pixels.reserve(static_cast<size_t>(width) * height);
    // Rows run from the top and each from the left, so the pixel at x, y is item y * width + x.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(shot, x, y);
            image.pixels.push_back({channel(pixel, shot->red_mask), channel(pixel, shot->green_mask),
                                    channel(pixel, shot->blue_mask)});
        }
    XDestroyImage(shot);
    return image;
}
