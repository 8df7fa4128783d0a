// X11 window managers, each on an Xvfb of its own: Xfce's and i3.
#include "desktop_family.h"

#include "temp_dir.h"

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
