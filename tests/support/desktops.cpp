// The table of desktops: its rows, and how each desktop is started and
// driven as its users drive it.
#include "desktop_rows.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "desktop.h"
#include "temp_dir.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

std::string number(int value)
{
    return std::to_string(value);
}

// The program's window, as sway's and i3's commands pick a window.
const std::string theWindow = "[title=\"" + windowTitle + "\"]";

// The output's mode in pixels, as "WIDTHxHEIGHT".
std::string modeInPixels(const Session& session)
{
    return number(session.pixels(session.outputWidth)) + "x" + number(session.pixels(session.outputHeight));
}

// weston's X11 backend, with its software renderer. Its shell has no
// shortcut that asks a window to close.
std::vector<std::string> startWeston(const Session& session, std::map<std::string, std::string>*)
{
    return {"/usr/bin/weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + session.socket,
            "--width=" + number(session.outputWidth), "--height=" + number(session.outputHeight),
            "--scale=" + session.scaleText(), "--idle-time=0", "--no-config"};
}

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
                                   + (fractional ? "for_window " + theWindow + " floating enable\n" : ""));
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

// A command to sway, through its IPC socket.
void inSway(Desktop& desktop, const std::string& command)
{
    std::string ipc;
    for (const auto& entry : std::filesystem::directory_iterator(desktop.session().runtimeDir))
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
            ipc = entry.path().string();
    desktop.runHelper({"/usr/bin/swaymsg", "-s", ipc, command});
}

void closeInSway(Desktop& desktop)
{
    inSway(desktop, theWindow + " kill");
}

// The output's scale changed at run time, with the desktop's own command.
Change scaleChange(double scale, std::function<void(Desktop&, const std::string&)> setScale)
{
    return {{.what = "scale " + scaleText(scale),
             .make = [setScale, scale = scaleText(scale)](Desktop& desktop) { setScale(desktop, scale); }},
            scale};
}

// The window made full screen, or back, with the desktop's own command.
Change fullScreen(std::function<void(Desktop&, bool)> fullscreen, bool on)
{
    return {{.what = on ? "full screen" : "back from full screen",
             .make = [fullscreen, on](Desktop& desktop) { fullscreen(desktop, on); }}};
}

void scaleInSway(Desktop& desktop, const std::string& scale)
{
    inSway(desktop, "output * scale " + scale);
}

void fullscreenInSway(Desktop& desktop, bool on)
{
    inSway(desktop, theWindow + " fullscreen " + (on ? "enable" : "disable"));
}

// A change made with one of sway's commands, after which the window's
// output has this scale.
Change bySway(const std::string& what, const std::string& command, double scale)
{
    return {{.what = what, .make = [command](Desktop& desktop) { inSway(desktop, command); }}, scale};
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

// labwc on wlroots' X11 backend. It keeps no output settings of its own;
// its users set the scale with a tool such as wlr-randr, once it runs.
std::vector<std::string> startLabwc(const Session&, std::map<std::string, std::string>* env)
{
    (*env)["WLR_BACKENDS"] = "x11";
    return {"/usr/bin/labwc"};
}

// The first output of a compositor on wlroots' X11 backend, as it names it.
const std::string wlrootsX11Output = "X11-1";

// A wlroots compositor's output given its mode and scale with wlr-randr,
// as the users of one that keeps no output settings of its own set them.
void scaleWithWlrRandr(Desktop& desktop)
{
    const Session& session = desktop.session();
    desktop.runHelper({"/usr/bin/wlr-randr", "--output", wlrootsX11Output, "--custom-mode", modeInPixels(session),
                       "--scale", session.scaleText()});
}

// The same output at another scale, its mode in pixels kept.
void rescaleWithWlrRandr(Desktop& desktop, const std::string& scale)
{
    desktop.runHelper({"/usr/bin/wlr-randr", "--output", wlrootsX11Output, "--scale", scale});
}

// cage, the kiosk compositor, on wlroots' X11 backend: it shows one
// window at a time, full screen, and keeps no output settings of its own.
// With -d, as a kiosk runs, it asks its windows to leave their frames to
// it, and draws none. From 0.3 on it runs without a program of its own.
std::vector<std::string> startCage(const Session&, std::map<std::string, std::string>* env)
{
    (*env)["WLR_BACKENDS"] = "x11";
    return {"/usr/bin/cage", "-d"};
}

// cage 0.2 (Debian 13) starts a program of its own, and waits for it as
// it ends.
std::vector<std::string> startCageWithAProgram(const Session& session, std::map<std::string, std::string>* env)
{
    std::vector<std::string> argv = startCage(session, env);
    argv.insert(argv.end(), {"--", "/usr/bin/sleep", "infinity"});
    return argv;
}

// GNOME's mutter, nested on X11 (mutter 48, Debian 13): it takes the
// output's mode in pixels and its scale from two variables.
std::vector<std::string> startMutterNested(const Session& session, std::map<std::string, std::string>* env)
{
    (*env)["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = modeInPixels(session);
    (*env)["MUTTER_DEBUG_DUMMY_MONITOR_SCALES"] = session.scaleText();
    return {"/usr/bin/mutter", "--nested", "--wayland", "--no-x11", "--wayland-display=" + session.socket};
}

// mutter 50 (Debian 14) has no nested mode any more: it shows its output
// in the window of its development kit, passed through a PipeWire stream,
// so PipeWire and its session manager run beside it. The output is as
// large as the kit's window, and its scale is set once it runs.
std::vector<std::string> startMutterDevkit(const Session& session, std::map<std::string, std::string>* env)
{
    // the kit's own window drawn in software, as everything here is
    (*env)["GSK_RENDERER"] = "cairo";
    (*env)["GTK_A11Y"] = "none";
    // and on the Xvfb, even where mutter's own socket is wayland-0,
    // where GTK would look first
    (*env)["GDK_BACKEND"] = "x11";
    return {"/usr/bin/mutter", "--devkit", "--wayland", "--no-x11", "--wayland-display=" + session.socket};
}

std::vector<Companion> pipewire(const Session&)
{
    return {{{"/usr/bin/pipewire"}, "pipewire-0"}, {{"/usr/bin/wireplumber"}, ""}};
}

// The mode of mutter's output as gdctl shows it, "1280x800"; empty if none.
std::string mutterMode(Desktop& desktop)
{
    std::string shown;
    if (!desktop.tryHelper({"/usr/bin/gdctl", "show"}, &shown))
        return "";
    std::size_t current = shown.find("Current mode");
    if (current == std::string::npos)
        return "";
    std::size_t start = shown.find_first_of("0123456789", current);
    if (start == std::string::npos)
        return "";
    return shown.substr(start, shown.find('@', start) - start);
}

// The scale of mutter's one monitor, as GNOME's settings set it, over D-Bus.
void scaleInMutter(Desktop& desktop, const std::string& scale)
{
    desktop.runHelper({"/usr/bin/gdctl", "set", "--logical-monitor", "--primary", "--monitor", "Meta-0", "--scale",
                       scale});
}

// The kit's window made its output, at this mode now, and the frame around
// it, as it is now: the output as large as the session's and the frame.
void sizeDevkitWindow(Desktop& desktop, const std::string& mode)
{
    const Session& session = desktop.session();
    int width = 0, height = 0, modeWidth = 0, modeHeight = 0;
    desktop.outputWindowSize(&width, &height);
    if (std::sscanf(mode.c_str(), "%dx%d", &modeWidth, &modeHeight) != 2)
        throw std::runtime_error("mutter shows no output mode");
    desktop.resizeOutputWindow(session.pixels(session.outputWidth) + width - modeWidth,
                               session.pixels(session.outputHeight) + height - modeHeight);
}

// With the development kit: the kit's window is made as large as the
// output is to be, and the output's scale is set. Under load the output's
// mode can lag behind the window's size as both are read, and the frame
// comes out wrong: where the output then holds still at another size for
// ten looks, the window is sized anew.
void sizeAndScaleInDevkit(Desktop& desktop)
{
    const Session& session = desktop.session();
    const std::string wanted = modeInPixels(session);
    // the kit's window comes first, and the output once its stream runs
    std::string mode;
    waitUntil([&] { return !(mode = mutterMode(desktop)).empty(); }, deadline::desktopReady, 100ms);
    sizeDevkitWindow(desktop, mode);
    std::string before = mode;
    int looksUnchanged = 0;
    const bool sized = waitUntil(
        [&] {
            mode = mutterMode(desktop);
            if (mode == wanted)
                return true;
            looksUnchanged = mode == before ? looksUnchanged + 1 : 0;
            before = mode;
            if (looksUnchanged == 10 && !mode.empty()) {
                sizeDevkitWindow(desktop, mode);
                looksUnchanged = 0;
            }
            return false;
        },
        deadline::desktopReady, 100ms);
    if (!sized)
        throw std::runtime_error("mutter's output stayed " + mode + ", not " + wanted + " (" + loadNow() + ")");
    if (session.scale != 1)
        scaleInMutter(desktop, session.scaleText());
}

// Alt+F4, the shortcut for closing a window in GNOME and labwc.
void closeWithAltF4(Desktop& desktop)
{
    desktop.pressKey(XK_Alt_L);
    desktop.pressKey(XK_F4);
    desktop.releaseKey(XK_F4);
    desktop.releaseKey(XK_Alt_L);
}

// GNOME's shell on its own, headless as on a server or in a remote
// session: one virtual monitor that 1.25, 1.5 and 1.75 all divide, its
// framebuffer scaled as GNOME's fractional scaling has it (mutter 48 needs
// the feature turned on; mutter 50 has it by default), PipeWire and its
// session manager beside it for the screen cast.
std::vector<std::string> startGnomeHeadless(const Session& session, std::map<std::string, std::string>* env)
{
    TempDir::writeFile(session.home + "/.config/glib-2.0/settings/keyfile",
                       "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n");
    (*env)["GSETTINGS_BACKEND"] = "keyfile";
    return {"/usr/bin/mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "2520x1680",
            "--wayland-display=" + session.socket};
}

// The scale as GNOME's settings set it, once the monitor is there.
void scaleInGnome(Desktop& desktop)
{
    if (!waitUntil([&] { return desktop.tryHelper({"/usr/bin/gdctl", "show"}); }, deadline::desktopReady, 100ms))
        throw std::runtime_error("gdctl show never answered (" + loadNow() + ")");
    scaleInMutter(desktop, desktop.session().scaleText());
}

// mutter ends the monitor's screen cast as its configuration changes, and
// the test's view of it is made anew
void rescaleInGnome(Desktop& desktop, const std::string& scale)
{
    scaleInMutter(desktop, scale);
    desktop.outputChanged();
}

// Super+Up, GNOME's shortcut to maximize a window.
void maximizeInGnome(Desktop& desktop)
{
    desktop.pressKey(XK_Super_L);
    desktop.pressKey(XK_Up);
    desktop.releaseKey(XK_Up);
    desktop.releaseKey(XK_Super_L);
}

// KDE's KWin on its X11 windowed backend. It takes the output's scale from
// its saved output settings alone, and the window's size in screen units
// times --scale.
std::vector<std::string> startKWin(const Session& session, std::map<std::string, std::string>*)
{
    const std::string width = number(session.pixels(session.outputWidth));
    const std::string height = number(session.pixels(session.outputHeight));
    TempDir::writeFile(session.home + "/.config/kwinoutputconfig.json",
                       R"([{"name": "outputs", "data": [{"connectorName": "X11-0", "scale": )"
                           + session.scaleText() + R"(, "mode": {"width": )" + width + R"(, "height": )"
                           + height + R"(, "refreshRate": 60000}}]},
 {"name": "setups", "data": [{"lidClosed": false, "outputs": [{"enabled": true, "outputIndex": 0,
   "position": {"x": 0, "y": 0}, "priority": 0}]}]}]
)");
    return {"kwin_wayland", "--x11-display", session.display, "--socket", session.socket,
            "--width", number(session.outputWidth), "--height", number(session.outputHeight),
            "--scale", session.scaleText(), "--no-lockscreen"};
}

// A KWin script, loaded and run over the session bus, does to the window
// what its buttons would; KWin's own shortcuts need the rest of Plasma.
void inKWin(Desktop& desktop, const std::string& name, const std::string& action)
{
    const std::string script = desktop.session().home + "/" + name + ".js";
    // windowList() from KWin 6 on, clientList() before
    TempDir::writeFile(script, "const windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                               "for (const window of windows)\n"
                               "    if (window.caption === \"" + windowTitle + "\")\n"
                               "        window." + action + ";\n");
    const std::vector<std::string> send = {"/usr/bin/dbus-send", "--session", "--print-reply",
                                           "--dest=org.kde.KWin", "/Scripting"};
    std::vector<std::string> load = send, run = send;
    load.insert(load.end(), {"org.kde.kwin.Scripting.loadScript", "string:" + script, "string:brambleview-" + name});
    run.push_back("org.kde.kwin.Scripting.start");
    desktop.runHelper(load);
    desktop.runHelper(run);
}

void closeInKWin(Desktop& desktop)
{
    inKWin(desktop, "close", "closeWindow()");
}

void maximizeInKWin(Desktop& desktop)
{
    inKWin(desktop, "maximize", "setMaximize(true, true)");
}

// The output's scale as KDE's display settings set it, with kscreen-doctor
// over KWin's own output protocol; the output is X11-0 on KWin's X11
// windowed backend.
void scaleWithKscreenDoctor(Desktop& desktop, const std::string& scale)
{
    desktop.runHelper({"/usr/bin/env", "QT_QPA_PLATFORM=wayland", "/usr/bin/kscreen-doctor",
                       "output.X11-0.scale." + scale});
}

void fullscreenInKWin(Desktop& desktop, bool on)
{
    inKWin(desktop, on ? "fullscreen" : "windowed", std::string("fullScreen = ") + (on ? "true" : "false"));
}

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

void inI3(Desktop& desktop, const std::string& command)
{
    desktop.runHelper({"/usr/bin/i3-msg", theWindow + " " + command});
}

// KDE Plasma's KWin on X11. It shows a new window once its own opening
// animation has run its time, whatever frame the program is at, so no
// frame is known to be the first whole one.
std::vector<std::string> startKWinX11(const Session&, std::map<std::string, std::string>*)
{
    return {"/usr/bin/kwin_x11"};
}

// A program asks its window manager for another size with a
// ConfigureRequest, which a stacking window manager grants.
void resizeOnRequest(Desktop& desktop)
{
    desktop.input().resize(desktop.programWindow(), 640, 480);
}

// Where the compositor hands a window its scale before the first frame,
// at every scale above 1 the first whole frame is the second.
const std::vector<Scale> scaleBeforeFrame1 = {{.scale = 1},
                                              {.scale = 2, .shown = fromFrame(2)},
                                              {.scale = 1.25, .shown = fromFrame(2)},
                                              {.scale = 1.5, .shown = fromFrame(2)},
                                              {.scale = 1.75, .shown = fromFrame(2)}};

// Mesa's zink, GL on Vulkan, here on lavapipe, Vulkan drawn by the CPU:
// picked with the loader's override where software is asked for.
const Driver zinkOnLavapipe = {"zink on lavapipe",
                               {{"MESA_LOADER_DRIVER_OVERRIDE", "zink"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                               "libvulkan_lvp.so"};

const Action altF4 = {"Alt+F4", closeWithAltF4};
const Action closeByKWinScript = {"a KWin script over D-Bus", closeInKWin};

}  // namespace

const std::vector<Compositor>& desktops()
{
    static const std::vector<Compositor> table = {
        // weston, the reference compositor, runs with the rest of the suite
        // wherever it runs; the other desktops bring whole desktop stacks.
        {.name = "weston",
         .desktop = "weston",
         .suite = Suite::EveryRun,
         .fromDebian = 12,
         .packages = {"weston"},
         .executable = "/usr/bin/weston",
         .start = startWeston,
         .scales = {{.scale = 1},
                    {.scale = 2},
                    {.scale = 3},
                    // GLFW sets the output's scale on the surface and commits it at
                    // once, with libdecor's new frame, on the buffer of the old size;
                    // weston 16 holds the protocol to the letter there, where that
                    // commit comes before a buffer of the new size.
                    {.scale = 3,
                     .shown = mayBeRefused("surface size (800x600) was not an integer multiple of scale (3)"),
                     .since = "16"}},
         .takesPartIn = {"DesktopInALatin1LocaleTest", "DesktopBesideX11Test", "DesktopToolsRunTest", "DesktopWatchTest"},
         .namesItsSocket = true,
         .howItRuns = "X11 backend, software renderer"},
        // Debian 12 has no labwc, and its KWin and mutter keep other
        // settings: there the X11 desktops run alone.
        {.name = "sway",
         .desktop = "sway",
         .fromDebian = 13,
         .packages = {"sway"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         .scales = {{.scale = 1}, {.scale = 2}, {.scale = 1.25}, {.scale = 1.5}, {.scale = 1.75}},
         .close = {"`swaymsg kill`", closeInSway},
         .takesPartIn = {"DesktopStartEndingTest"},
         .refusesRoot = true,
         .placement = Placement::Tiled,
         .changes = {scaleChange(1, scaleInSway), scaleChange(2, scaleInSway), fullScreen(fullscreenInSway, true),
                     fullScreen(fullscreenInSway, false)},
         .changesFrom = 2,
         .howItRuns = "wlroots' X11 backend; windows tiled, floating at fractional scales"},
        // sway again, with two outputs at scales 1 and 2
        {.name = "twoOutputs",
         .desktop = "sway, two outputs",
         .fromDebian = 13,
         .packages = {"sway"},
         .executable = "/usr/bin/sway",
         .start = startSwayOnTwoOutputs,
         .scales = {{.scale = 1}},
         .close = {"`swaymsg kill`", closeInSway},
         .refusesRoot = true,
         .placement = Placement::Tiled,
         .outputScales = {1, 2},
         .changes = {bySway("moved to the output at scale 2", theWindow + " move container to output X11-2, focus", 2),
                     bySway("moved back to the output at scale 1", theWindow + " move container to output X11-1, focus", 1),
                     bySway("moved to the output at scale 2 again", theWindow + " move container to output X11-2, focus", 2),
                     bySway("that output turned off", "output X11-2 disable", 1)},
         .howItRuns = "wlroots' X11 backend, two outputs side by side at scales 1 and 2"},
        // sway again, the program reaching it through waypipe
        {.name = "waypipe",
         .desktop = "sway, through waypipe",
         .fromDebian = 13,
         .packages = {"sway", "waypipe"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         .scales = {{.scale = 1}, {.scale = 2}},
         .close = {"`swaymsg kill`", closeInSway},
         .refusesRoot = true,
         .placement = Placement::Tiled,
         .route = throughWaypipe,
         .howItRuns = "wlroots' X11 backend, the program's connection forwarded by `waypipe` client and server"},
        // sway again, the program drawing with zink
        {.name = "zink",
         .desktop = "sway, GL through zink",
         .fromDebian = 13,
         .packages = {"sway", "mesa-vulkan-drivers"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         .scales = {{.scale = 1}, {.scale = 2}},
         .close = {"`swaymsg kill`", closeInSway},
         .refusesRoot = true,
         .placement = Placement::Tiled,
         .driver = zinkOnLavapipe,
         .howItRuns = "wlroots' X11 backend; the program's GL Mesa's zink on lavapipe"},
        // sway again, an X11 session inside it: a rootful Xwayland at
        // -hidpi, its programs scaled by Xft.dpi, 96 and 192, as on X11
        {.name = "rootfulXwayland",
         .desktop = "sway, a rootful Xwayland in it",
         .kind = Kind::RootfulXwayland,
         .fromDebian = 13,
         .packages = {"sway", "xwayland"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         .scales = {{.scale = 1}, {.scale = 2}},
         .refusesRoot = true,
         .howItRuns = "wlroots' X11 backend at scale 2, `Xwayland -hidpi` tiled in it, no window manager"},
        {.name = "labwc",
         .desktop = "labwc",
         .fromDebian = 13,
         .packages = {"labwc", "wlr-randr"},
         .executable = "/usr/bin/labwc",
         .start = startLabwc,
         .configure = scaleWithWlrRandr,
         .scales = scaleBeforeFrame1,
         .close = altF4,
         .takesPartIn = {"DesktopToolsRunTest"},
         .changes = {scaleChange(1, rescaleWithWlrRandr), scaleChange(2, rescaleWithWlrRandr)},
         .changesFrom = 2,
         .howItRuns = "wlroots' X11 backend, the scale set with `wlr-randr`"},
        {.name = "cage",
         .desktop = "cage",
         .fromDebian = 13,
         .packages = {"cage", "wlr-randr"},
         .executable = "/usr/bin/cage",
         .start = startCageWithAProgram,
         .configure = scaleWithWlrRandr,
         .later = {{.since = "0.3", .start = startCage, .configure = scaleWithWlrRandr}},
         // it sizes the window to the output before frame 1, which Mesa
         // draws at 800 x 600 still
         .scales = {{.scale = 1, .shown = fromFrame(2)}, {.scale = 2, .shown = fromFrame(2)}},
         .placement = Placement::FillsOutput,
         .howItRuns = "wlroots' X11 backend, `-d`, the window filling the output, the scale set with `wlr-randr`"},
        // Not at fractional scales: only with the feature GNOME turns on for
        // them does it give one, and its nested output then shows every
        // window scaled down to screen units, too blurred to probe outlines.
        // mutter 50, through its development kit, hands over the scale
        // sooner or later after the window exists, so no frame is known to
        // be the first whole one.
        {.name = "mutter",
         .desktop = "GNOME",
         .fromDebian = 13,
         .packages = {"mutter", "dbus-daemon", "mutter-dev-bin?", "mutter-common-bin?", "pipewire?", "wireplumber?"},
         .executable = "/usr/bin/mutter",
         .start = startMutterNested,
         .later = {{.since = "50", .start = startMutterDevkit, .companions = pipewire,
                    .configure = sizeAndScaleInDevkit}},
         .scales = {{.scale = 1},
                    {.scale = 2, .shown = fromFrame(2)},
                    {.scale = 2, .shown = onceSettled(), .since = "50"}},
         .close = altF4,
         .takesPartIn = {"DesktopBesideX11Test", "DesktopToolsRunTest"},
         .namesItsSocket = true,
         .needsSessionBus = true,
         .howItRuns = "nested (mutter 48); from mutter 50 through its development kit, the scale set with `gdctl`"},
        // GNOME's shell on its own, headless as on a server or in a remote
        // session; its RemoteDesktop adds the keyboard to the seat at the
        // first key, which is lost.
        {.name = "gnome",
         .desktop = "GNOME, headless",
         .kind = Kind::HeadlessWayland,
         .fromDebian = 13,
         .packages = {"mutter", "mutter-common-bin", "dbus-daemon", "pipewire", "wireplumber", "gstreamer1.0-pipewire",
                      "gstreamer1.0-tools", "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good"},
         .executable = "/usr/bin/mutter",
         .start = startGnomeHeadless,
         .companions = pipewire,
         .configure = scaleInGnome,
         .scales = {{.scale = 1.25, .shown = onceSettled()},
                    {.scale = 1.5, .shown = onceSettled()},
                    {.scale = 1.75, .shown = onceSettled()}},
         .close = altF4,
         .maximize = maximizeInGnome,
         .takesPartIn = {"DesktopStartEndingTest"},
         .namesItsSocket = true,
         .needsSessionBus = true,
         .monitor = "Meta-0",
         .firstKeyIsLost = true,
         .changes = {scaleChange(1.75, rescaleInGnome), scaleChange(1.25, rescaleInGnome)},
         .changesFrom = 1.25,
         .howItRuns = "headless, read through its ScreenCast and typed on through its RemoteDesktop; the scale set "
                      "with `gdctl`"},
        {.name = "kwin",
         .desktop = "KDE Plasma",
         .fromDebian = 13,
         .packages = {"kwin-wayland", "dbus-daemon", "dbus-bin", "libkscreen-bin", "qt6-wayland"},
         .executable = "/usr/bin/kwin_wayland",
         .start = startKWin,
         .scales = scaleBeforeFrame1,
         .close = closeByKWinScript,
         .maximize = maximizeInKWin,
         .takesPartIn = {"DesktopBesideX11Test", "DesktopToolsRunTest", "DesktopStartEndingTest"},
         .namesItsSocket = true,
         .needsSessionBus = true,
         .copyExecutable = true,
         .changes = {fullScreen(fullscreenInKWin, true), fullScreen(fullscreenInKWin, false),
                     scaleChange(2, scaleWithKscreenDoctor), scaleChange(1.5, scaleWithKscreenDoctor),
                     scaleChange(1, scaleWithKscreenDoctor)},
         .howItRuns = "X11 windowed backend, the scale in its saved output settings, and at run time set with "
                      "`kscreen-doctor`"},
        // X11 desktops, each the window manager on an Xvfb of its own, at
        // Xft.dpi 96 and 192: at 192 GLFW reports a content scale of 2, and
        // the window stays 800 x 600 pixels.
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
         .placement = Placement::Tiled,
         .howItRuns = "X11, the window tiled, resized by going full screen"},
        // Xfce again, the program drawing with zink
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
         .needsSessionBus = true,
         .driver = zinkOnLavapipe,
         .howItRuns = "X11, compositing; the program's GL Mesa's zink on lavapipe"},
        {.name = "kwinX11",
         .desktop = "KDE Plasma on X11",
         .kind = Kind::X11WindowManager,
         .fromDebian = 12,
         .packages = {"kwin-x11", "dbus-daemon", "dbus-bin"},
         .executable = "/usr/bin/kwin_x11",
         .start = startKWinX11,
         .scales = {{.scale = 1, .shown = onceSettled()}, {.scale = 2, .shown = onceSettled()}},
         .close = closeByKWinScript,
         .resizeWindow = resizeOnRequest,
         .takesPartIn = {"DesktopToolsRunTest"},
         .needsSessionBus = true,
         .howItRuns = "X11"},
    };
    return table;
}

Setup Compositor::setupFor(const Version& version) const
{
    Setup setup = {"", start, companions, configure};
    for (const Setup& variant : later)
        if (version.atLeast(variant.since))
            setup = variant;
    return setup;
}

const Scale& expectationAt(const Compositor& compositor, double scale, const Version& version)
{
    const Scale* found = nullptr;
    for (const Scale& entry : compositor.scales)
        if (entry.scale == scale && (entry.since.empty() || version.atLeast(entry.since)))
            found = &entry;
    if (found == nullptr)
        throw std::logic_error(std::string(compositor.name) + " has no row at this scale");
    return *found;
}

std::string scaleText(double scale)
{
    std::ostringstream text;
    text << scale;
    return text.str();
}

int Session::pixels(int units) const
{
    return static_cast<int>(std::lround(units * scale));
}

std::string Session::scaleText() const
{
    return ::scaleText(scale);
}
