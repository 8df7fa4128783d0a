// What the files of the table of desktops share.
#include "desktop_family.h"

#include <X11/keysym.h>

std::string number(int value)
{
    return std::to_string(value);
}

std::string modeInPixels(const Session& session)
{
    // The session holds its output's size in screen units, so both sides are converted to pixels
    // at the session's scale.
    return number(session.pixels(session.outputWidth)) + "x" + number(session.pixels(session.outputHeight));
}

Change scaleChange(double scale, std::function<void(Desktop&, const std::string&)> setScale)
{
    // The lambda keeps its own copies of the command and of the scale's text, because it runs long
    // after this call has returned. The scale itself follows the action's two fields, as a number;
    // fullScreen leaves it at its default.
    return {{.what = "scale " + scaleText(scale),
             .make = [setScale, scale = scaleText(scale)](Desktop& desktop) { setScale(desktop, scale); }},
            scale};
}

Change fullScreen(std::function<void(Desktop&, bool)> fullscreen, bool on)
{
    return {{.what = on ? "full screen" : "back from full screen",
             .make = [fullscreen, on](Desktop& desktop) { fullscreen(desktop, on); }}};
}

namespace {

void closeWithAltF4(Desktop& desktop)
{
    // Alt goes down first and up last, so that F4 is both pressed and released with Alt held.
    desktop.pressKey(XK_Alt_L);
    desktop.pressKey(XK_F4);
    desktop.releaseKey(XK_F4);
    desktop.releaseKey(XK_Alt_L);
}

}  // namespace

const Action altF4 = {"Alt+F4", closeWithAltF4};

// Scale 1 names no expectation and keeps the default one. The docs list the scales in this order,
// with "(from frame 2)" after each but the first.
const std::vector<Scale> scaleBeforeFrame1 = {{.scale = 1},
                                              {.scale = 2, .shown = fromFrame(2)},
                                              {.scale = 1.25, .shown = fromFrame(2)},
                                              {.scale = 1.5, .shown = fromFrame(2)},
                                              {.scale = 1.75, .shown = fromFrame(2)}};

const Driver zinkOnLavapipe = {"zink on lavapipe",
                               {{"MESA_LOADER_DRIVER_OVERRIDE", "zink"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                               "libvulkan_lvp.so"};

const std::string wlrootsX11Output = "X11-1";

void scaleWithWlrRandr(Desktop& desktop)
{
    const Session& session = desktop.session();
    // Mode and scale go in one command and belong together: the mode is the session's size
    // multiplied by the scale, so the scaled output keeps that size in screen units.
    desktop.runHelper({"/usr/bin/wlr-randr", "--output", wlrootsX11Output, "--custom-mode", modeInPixels(session),
                       "--scale", session.scaleText()});
}

std::vector<std::string> listedByTheWindowManager(Desktop& desktop)
{
    return desktop.input().listedWindows();
}

void resizeOnRequest(Desktop& desktop)
{
    // The size has to differ from the 800 x 600 that a window of its own size starts at, or a
    // granted request would change nothing.
    desktop.input().resize(desktop.programWindow(), 640, 480);
}
