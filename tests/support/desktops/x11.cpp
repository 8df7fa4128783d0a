// X11 window managers, each on an Xvfb of its own: Xfce's, i3, MATE's,
// Cinnamon's, openbox, LXQt's and LXDE's, and Enlightenment.
#include "desktop_family.h"

#include <cmath>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "temp_dir.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// Xfce's window manager, compositing as Xfce has it; it reads its
// settings through xfconf, over the session bus.
std::vector<std::string> startXfwm4(const Session&, std::map<std::string, std::string>*)
{
    return {"/usr/bin/xfwm4", "--compositor=on"};
}

// i3, which tiles: the window takes the whole output from the moment it is
// mapped. Its configuration is the least a config file needs, with i3's
// own defaults for the rest.
std::vector<std::string> startI3(const Session& session, std::map<std::string, std::string>*)
{
    const std::string config = session.home + "/i3.conf";
    TempDir::writeFile(config, "# i3 config file (v4)\nfont pango:monospace 8\n");
    return {"/usr/bin/i3", "-c", config};
}

// MATE's marco and Cinnamon's muffin read their settings through
// GSettings, and stop at once where their schemas are not installed.
std::vector<std::string> startMarco(const Session&, std::map<std::string, std::string>*)
{
    return {"/usr/bin/marco"};
}

// muffin also starts only in a session that says it is an X11 one, as
// Cinnamon's does.
std::vector<std::string> startMuffin(const Session&, std::map<std::string, std::string>* env)
{
    (*env)["XDG_SESSION_TYPE"] = "x11";
    return {"/usr/bin/muffin"};
}

// openbox, with its own default settings, as LXQt and LXDE start it.
std::vector<std::string> startOpenbox(const Session&, std::map<std::string, std::string>*)
{
    return {"/usr/bin/openbox"};
}

// Enlightenment's first start, in the profile named "default", is its
// wizard, which holds the screen until the user has answered it. The
// profile a user picks there, "standard", copied from its defaults as the
// wizard copies it, starts it as it starts every time after.
std::vector<std::string> startEnlightenment(const Session& session, std::map<std::string, std::string>* env)
{
    const std::filesystem::path profiles = session.home + "/.e/e/config";
    std::filesystem::create_directories(profiles);
    std::filesystem::copy("/usr/share/enlightenment/data/config/standard", profiles / "standard",
                          std::filesystem::copy_options::recursive);
    (*env)["E_CONF_PROFILE"] = "standard";
    return {"/usr/bin/enlightenment_start"};
}

// Enlightenment writes the X resources itself as it starts, a moment after
// it manages the screen: Xft.dpi at its own scale's, 75, over what was
// there. The row's Xft.dpi is set again once it has, as its user would
// set it in a session already running.
void dpiOverEnlightenmentsOwn(Desktop& desktop)
{
    XClient& screen = desktop.input();
    std::string written;
    if (!waitUntil([&] { return (written = screen.resources()).find("Xft.hintstyle:") != std::string::npos; },
                   deadline::desktopReady, 50ms))
        throw std::runtime_error("Enlightenment never wrote its X resources (" + loadNow() + ")");
    const std::string dpi = "Xft.dpi:\t" + std::to_string(std::lround(96 * desktop.session().scale));
    screen.setResources(std::regex_replace(written, std::regex("Xft\\.dpi:[^\n]*"), dpi));
}

// Enlightenment's standard profile closes a window with its frame's close
// button alone: no key is bound to it, and it ignores _NET_CLOSE_WINDOW.
// Clicked as a user clicks it, at the title bar's right end, the title bar
// as tall as the frame reaches above the window.
void clickEnlightenmentsCloseButton(Desktop& desktop)
{
    XClient& screen = desktop.input();
    const Window window = desktop.programWindow();
    const XClient::Place content = screen.placeOf(window);
    const XClient::Extents frame = screen.frameExtentsOf(window);
    if (frame.top <= 0)
        throw std::runtime_error("Enlightenment's frame has no title bar above the window");
    const long titleBar = frame.top;
    screen.click(static_cast<int>(content.x + content.width + frame.right - titleBar / 2),
                 static_cast<int>(content.y - titleBar / 2));
}

// A command to i3, for its focused window, the program's, as its user's
// keys send it.
void inI3(Desktop& desktop, const std::string& command)
{
    desktop.runHelper({"/usr/bin/i3-msg", command});
}

}  // namespace

std::vector<Compositor> x11WindowManagerRows()
{
    return {
        {.name = "xfwm4",
         .desktop = "Xfce",
         .kind = Kind::X11WindowManager,
         .fromDebian = 12,
         .packages = {"xfwm4", "dbus-daemon"},
         .executable = "/usr/bin/xfwm4",
         .start = startXfwm4,
         .scales = {{.scale = 1}, {.scale = 2}},
         .close = altF4,
         .resizeWindow = resizeOnRequest,
         .listWindows = listedByTheWindowManager,
         .takesPartIn = {"DesktopToolsRunTest"},
         .needsSessionBus = true,
         .howItRuns = "X11, compositing"},
        {.name = "i3",
         .desktop = "i3",
         .kind = Kind::X11WindowManager,
         .fromDebian = 12,
         .packages = {"i3-wm"},
         .executable = "/usr/bin/i3",
         .start = startI3,
         .scales = {{.scale = 1}, {.scale = 2}},
         .close = {"`i3-msg kill`", [](Desktop& desktop) { inI3(desktop, "kill"); }},
         .resizeWindow = [](Desktop& desktop) { inI3(desktop, "fullscreen toggle"); },
         .listWindows = listedByTheWindowManager,
         .placement = Placement::Tiled,
         .howItRuns = "X11, the window tiled, resized by going full screen"},
        {.name = "marco",
         .desktop = "MATE",
         .kind = Kind::X11WindowManager,
         .fromDebian = 13,
         // its settings' schemas come with MATE's settings daemon, which a
         // MATE desktop installs beside it, and marco's package does not pull in
         .packages = {"marco", "mate-settings-daemon-common", "dbus-daemon"},
         .executable = "/usr/bin/marco",
         .start = startMarco,
         .scales = {{.scale = 1}, {.scale = 2}},
         .close = altF4,
         .resizeWindow = resizeOnRequest,
         .listWindows = listedByTheWindowManager,
         .needsSessionBus = true,
         .howItRuns = "X11"},
        {.name = "muffin",
         .desktop = "Cinnamon",
         .kind = Kind::X11WindowManager,
         .fromDebian = 13,
         // its settings' schemas come with Cinnamon's settings daemon, which
         // a Cinnamon desktop installs beside it, and muffin's package does
         // not pull in
         .packages = {"muffin", "cinnamon-settings-daemon", "dbus-daemon"},
         .executable = "/usr/bin/muffin",
         .start = startMuffin,
         // it shows a new window once its opening animation has run, about
         // a second, whatever frame the program is at
         .scales = {{.scale = 1, .shown = onceSettled()}, {.scale = 2, .shown = onceSettled()}},
         .close = altF4,
         .resizeWindow = resizeOnRequest,
         .listWindows = listedByTheWindowManager,
         .needsSessionBus = true,
         .howItRuns = "X11, compositing"},
        {.name = "openbox",
         .desktop = "LXQt and LXDE",
         .kind = Kind::X11WindowManager,
         .fromDebian = 13,
         .packages = {"openbox"},
         .executable = "/usr/bin/openbox",
         .start = startOpenbox,
         .scales = {{.scale = 1}, {.scale = 2}},
         .close = altF4,
         .resizeWindow = resizeOnRequest,
         .listWindows = listedByTheWindowManager,
         .howItRuns = "X11, openbox's default settings"},
        {.name = "enlightenment",
         .desktop = "Enlightenment",
         .kind = Kind::X11WindowManager,
         .fromDebian = 13,
         .packages = {"enlightenment", "dbus-daemon"},
         .executable = "/usr/bin/enlightenment",
         .start = startEnlightenment,
         .configure = dpiOverEnlightenmentsOwn,
         .scales = {{.scale = 1}, {.scale = 2}},
         .close = {"its frame's close button", clickEnlightenmentsCloseButton},
         .resizeWindow = resizeOnRequest,
         .listWindows = listedByTheWindowManager,
         .needsSessionBus = true,
         .howItRuns = "X11, its standard profile"},
        {.name = "zinkX11",
         .desktop = "Xfce, GL through zink",
         .kind = Kind::X11WindowManager,
         .fromDebian = 13,
         .packages = {"xfwm4", "dbus-daemon", "mesa-vulkan-drivers"},
         .executable = "/usr/bin/xfwm4",
         .start = startXfwm4,
         .scales = {{.scale = 1}},
         .close = altF4,
         .resizeWindow = resizeOnRequest,
         .listWindows = listedByTheWindowManager,
         .needsSessionBus = true,
         .driver = zinkOnLavapipe,
         .howItRuns = "X11, compositing; the program's GL Mesa's zink on lavapipe"},
    };
}
