// sway, and the rows built on it: two outputs, waypipe, zink, and a
// rootful Xwayland in it.
#include "desktop_family.h"

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>

#include "temp_dir.h"

namespace {

// sway on wlroots' X11 backend, its output scaled in its configuration, with
// no Xwayland, which would look for a display of its own. New windows tile,
// as they do for every sway user; at a fractional scale the program's
// window floats at its own size instead, since GLFW 3.4 makes the buffer
// of a tile whose size in screen units is odd a pixel short (it truncates
// where the fractional-scale protocol rounds, GLFW issue 2713).
std::vector<std::string> startSway(const Session& session, std::map<std::string, std::string>* env)
{
    const std::string config = session.home + "/sway.conf";
    const bool fractional = session.scale != std::floor(session.scale);
    TempDir::writeFile(config, "output * resolution " + modeInPixels(session) + " scale " + session.scaleText()
                                   + "\nxwayland disable\n"
                                   + (fractional ? "for_window [shell=\"xdg_shell\"] floating enable\n" : ""));
    (*env)["WLR_BACKENDS"] = "x11";
    return {"/usr/bin/sway", "--config", config};
}

// sway with two outputs side by side, X11-1 at scale 1 and X11-2 beside it
// at 2, as a laptop beside a monitor of twice its density.
std::vector<std::string> startSwayOnTwoOutputs(const Session& session, std::map<std::string, std::string>* env)
{
    const std::string config = session.home + "/sway.conf";
    const std::string width = number(session.outputWidth), height = number(session.outputHeight);
    TempDir::writeFile(config, "output X11-1 resolution " + width + "x" + height + " position 0 0 scale 1\n"
                               "output X11-2 resolution " + number(2 * session.outputWidth) + "x"
                                   + number(2 * session.outputHeight) + " position " + width + " 0 scale 2\n"
                               "xwayland disable\n");
    (*env)["WLR_BACKENDS"] = "x11";
    (*env)["WLR_X11_OUTPUTS"] = "2";
    return {"/usr/bin/sway", "--config", config};
}

// sway's IPC socket, which it names itself.
std::string swayIpc(Desktop& desktop)
{
    std::string ipc;
    for (const auto& entry : std::filesystem::directory_iterator(desktop.session().runtimeDir))
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
            ipc = entry.path().string();
    return ipc;
}

// A command to sway, through its IPC socket.
void inSway(Desktop& desktop, const std::string& command)
{
    desktop.runHelper({"/usr/bin/swaymsg", "-s", swayIpc(desktop), command});
}

// Its commands act on the focused window, the program's, as a new window
// is focused: as its user's keys do, whatever the window's title.
void closeInSway(Desktop& desktop)
{
    inSway(desktop, "kill");
}

// The titles of the windows sway lists, as swaymsg prints its tree for a
// reader (-p, where it prints JSON to all but a terminal): a line a node,
// a window's as `#12: con "TITLE" (xdg_shell, pid: …)`.
std::vector<std::string> listedBySway(Desktop& desktop)
{
    std::string tree;
    std::vector<std::string> titles;
    if (!desktop.tryHelper({"/usr/bin/swaymsg", "-s", swayIpc(desktop), "-p", "-t", "get_tree"}, &tree))
        return titles;
    const std::regex window(R"re(^ *#[0-9]+: (floating_)?con "(.*)" \((xdg_shell|xwayland))re");
    std::istringstream lines(tree);
    std::smatch found;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, found, window))
            titles.push_back(found[2]);
    return titles;
}

void scaleInSway(Desktop& desktop, const std::string& scale)
{
    inSway(desktop, "output * scale " + scale);
}

void fullscreenInSway(Desktop& desktop, bool on)
{
    inSway(desktop, std::string("fullscreen ") + (on ? "enable" : "disable"));
}

// A change made with one of sway's commands, after which the window's
// output has this scale, and GLFW lists so many monitors.
Change bySway(const std::string& what, const std::string& command, double scale, int monitors)
{
    return {{.what = what, .make = [command](Desktop& desktop) { inSway(desktop, command); }}, scale, monitors};
}

// waypipe, as `waypipe ssh HOST PROGRAM` forwards the program's Wayland
// connection: its client side beside the compositor, its server side where
// the program runs, offering a display of its own, the two joined by a
// socket of theirs.
std::string throughWaypipe(Desktop& desktop)
{
    const Session& session = desktop.session();
    const std::string link = session.runtimeDir + "/waypipe.sock", display = "wayland-waypipe";
    desktop.startBeside({{"/usr/bin/env", "WAYLAND_DISPLAY=" + session.socket, "/usr/bin/waypipe", "--socket", link,
                          "client"},
                         "waypipe.sock"});
    desktop.startBeside({{"/usr/bin/waypipe", "--socket", link, "--display", display, "server", "--",
                          "/usr/bin/sleep", "infinity"},
                         display});
    return display;
}

}  // namespace

std::vector<Compositor> swayRows()
{
    return {
        {.name = "sway",
         .desktop = "sway",
         .fromDebian = 13,
         .packages = {"sway"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         // it gives a new window its output's scale after the first frame,
         // which it shows scaled up
         .scales = {{.scale = 1},
                    {.scale = 2, .shown = scaledUp()},
                    {.scale = 1.25, .shown = scaledUp()},
                    {.scale = 1.5, .shown = scaledUp()},
                    {.scale = 1.75, .shown = scaledUp()}},
         .close = {"`swaymsg kill`", closeInSway},
         .listWindows = listedBySway,
         .takesPartIn = {"DesktopStartEndingTest"},
         .refusesRoot = true,
         .placement = Placement::Tiled,
         .changes = {scaleChange(1, scaleInSway), scaleChange(2, scaleInSway), fullScreen(fullscreenInSway, true),
                     fullScreen(fullscreenInSway, false)},
         .changesFrom = 2,
         .howItRuns = "wlroots' X11 backend; windows tiled, floating at fractional scales"},
        {.name = "twoOutputs",
         .desktop = "sway, two outputs",
         .fromDebian = 13,
         .packages = {"sway"},
         .executable = "/usr/bin/sway",
         .start = startSwayOnTwoOutputs,
         .scales = {{.scale = 1}},
         .close = {"`swaymsg kill`", closeInSway},
         .listWindows = listedBySway,
         .refusesRoot = true,
         .placement = Placement::Tiled,
         .outputScales = {1, 2},
         .changes = {bySway("moved to the output at scale 2", "move container to output X11-2, focus output X11-2", 2, 2),
                     bySway("moved back to the output at scale 1", "move container to output X11-1, focus output X11-1", 1, 2),
                     bySway("moved to the output at scale 2 again", "move container to output X11-2, focus output X11-2", 2, 2),
                     bySway("that output turned off", "output X11-2 disable", 1, 1)},
         .howItRuns = "wlroots' X11 backend, two outputs side by side at scales 1 and 2"},
        {.name = "waypipe",
         .desktop = "sway, through waypipe",
         .fromDebian = 13,
         .packages = {"sway", "waypipe"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         .scales = {{.scale = 1}, {.scale = 2, .shown = scaledUp()}},
         .close = {"`swaymsg kill`", closeInSway},
         .listWindows = listedBySway,
         .refusesRoot = true,
         .placement = Placement::Tiled,
         .route = throughWaypipe,
         .howItRuns = "wlroots' X11 backend, the program's connection forwarded by `waypipe` client and server"},
        {.name = "zink",
         .desktop = "sway, GL through zink",
         .fromDebian = 13,
         .packages = {"sway", "mesa-vulkan-drivers"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         .scales = {{.scale = 1}, {.scale = 2, .shown = scaledUp()}},
         .close = {"`swaymsg kill`", closeInSway},
         .listWindows = listedBySway,
         .refusesRoot = true,
         .placement = Placement::Tiled,
         .driver = zinkOnLavapipe,
         .howItRuns = "wlroots' X11 backend; the program's GL Mesa's zink on lavapipe"},
        {.name = "rootfulXwayland",
         .desktop = "sway, a rootful Xwayland in it",
         .kind = Kind::RootfulXwayland,
         .fromDebian = 13,
         .packages = {"sway", "xwayland"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         .scales = {{.scale = 1}, {.scale = 2}},
         .lacks = {{Ability::Close, "no window manager runs in the rootful Xwayland to send one"},
                   {Ability::ListWindows, "no window manager runs in the rootful Xwayland to list its windows"}},
         .refusesRoot = true,
         .howItRuns = "wlroots' X11 backend at scale 2, `Xwayland -hidpi` tiled in it, no window manager"},
    };
}
