#include "desktop.h"

#include <X11/keysym.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "spawn.h"
#include "test_environment.h"

using namespace std::chrono_literals;

namespace {

std::string number(int value)
{
    return std::to_string(value);
}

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
                                   + (fractional ? "for_window [title=\"Brambleview\"] floating enable\n" : ""));
    (*env)["WLR_BACKENDS"] = "x11";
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
    inSway(desktop, "[title=\"Brambleview\"] kill");
}

// The output's scale changed at run time, with the desktop's own command.
Change scaleChange(double scale, std::function<void(Desktop&, const std::string&)> setScale)
{
    std::ostringstream text;
    text << scale;
    return {.what = "scale " + text.str(),
            .make = [setScale, scale = text.str()](Desktop& desktop) { setScale(desktop, scale); },
            .scale = scale};
}

void scaleInSway(Desktop& desktop, const std::string& scale)
{
    inSway(desktop, "output * scale " + scale);
}

void fullscreenInSway(Desktop& desktop, bool on)
{
    inSway(desktop, std::string("[title=\"Brambleview\"] fullscreen ") + (on ? "enable" : "disable"));
}

// labwc on wlroots' X11 backend. It keeps no output settings of its own;
// its users set the scale with a tool such as wlr-randr, once it runs.
std::vector<std::string> startLabwc(const Session&, std::map<std::string, std::string>* env)
{
    (*env)["WLR_BACKENDS"] = "x11";
    return {"/usr/bin/labwc"};
}

void scaleInLabwc(Desktop& desktop)
{
    const Session& session = desktop.session();
    desktop.runHelper({"/usr/bin/wlr-randr", "--output", "X11-1", "--custom-mode", modeInPixels(session),
                       "--scale", session.scaleText()});
}

// The same output at another scale, its mode in pixels kept.
void rescaleInLabwc(Desktop& desktop, const std::string& scale)
{
    desktop.runHelper({"/usr/bin/wlr-randr", "--output", "X11-1", "--scale", scale});
}

// Whether this mutter runs nested in a window of its own (mutter 48,
// Debian 13). mutter 50 (Debian 14) has no nested mode any more: it shows
// its output in the window of its development kit, over PipeWire.
bool mutterRunsNested(const Session& session)
{
    return !session.version.atLeast("50");
}

// GNOME's mutter. Nested on X11, it takes the output's mode in pixels and
// its scale from two variables; with its development kit, the output is
// as large as the kit's window, and its scale is set once it runs.
std::vector<std::string> startMutter(const Session& session, std::map<std::string, std::string>* env)
{
    const std::string display = "--wayland-display=" + session.socket;
    if (!mutterRunsNested(session)) {
        // the kit's own window drawn in software, as everything here is
        (*env)["GSK_RENDERER"] = "cairo";
        (*env)["GTK_A11Y"] = "none";
        // and on the Xvfb, even where mutter's own socket is wayland-0,
        // where GTK would look first
        (*env)["GDK_BACKEND"] = "x11";
        return {"/usr/bin/mutter", "--devkit", "--wayland", "--no-x11", display};
    }
    (*env)["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = modeInPixels(session);
    (*env)["MUTTER_DEBUG_DUMMY_MONITOR_SCALES"] = session.scaleText();
    return {"/usr/bin/mutter", "--nested", "--wayland", "--no-x11", display};
}

// The development kit passes the picture through a PipeWire stream, which
// needs PipeWire and its session manager in the session.
std::vector<Companion> mutterCompanions(const Session& session)
{
    if (mutterRunsNested(session))
        return {};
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

// With the development kit: the kit's window is made as large as the
// output is to be, and the output's scale is set as GNOME's settings set
// it, over D-Bus.
void sizeAndScaleInMutter(Desktop& desktop)
{
    const Session& session = desktop.session();
    if (mutterRunsNested(session))
        return;
    // the kit's window comes first, and the output once its stream runs
    std::string mode;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         (mode = mutterMode(desktop)).empty() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    int width = 0, height = 0, modeWidth = 0, modeHeight = 0;
    desktop.outputWindowSize(&width, &height);
    if (std::sscanf(mode.c_str(), "%dx%d", &modeWidth, &modeHeight) != 2)
        throw std::runtime_error("mutter shows no output mode");
    // the kit's window is its output and a frame around it
    desktop.resizeOutputWindow(session.pixels(session.outputWidth) + width - modeWidth,
                               session.pixels(session.outputHeight) + height - modeHeight);
    for (auto deadline = std::chrono::steady_clock::now() + 20s; (mode = mutterMode(desktop)) != modeInPixels(session);
         std::this_thread::sleep_for(100ms))
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("mutter's output stayed " + mode + ", not " + modeInPixels(session));
    if (session.scale != 1)
        desktop.runHelper({"/usr/bin/gdctl", "set", "--logical-monitor", "--primary", "--monitor", "Meta-0",
                           "--scale", session.scaleText()});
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

std::vector<Companion> pipewire(const Session&)
{
    return {{{"/usr/bin/pipewire"}, "pipewire-0"}, {{"/usr/bin/wireplumber"}, ""}};
}

// The scale as GNOME's settings set it, once the monitor is there.
void scaleInGnome(Desktop& desktop)
{
    for (auto deadline = std::chrono::steady_clock::now() + 30s; !desktop.tryHelper({"/usr/bin/gdctl", "show"});
         std::this_thread::sleep_for(100ms))
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("gdctl show never answered");
    desktop.runHelper({"/usr/bin/gdctl", "set", "--logical-monitor", "--primary", "--monitor", "Meta-0", "--scale",
                       desktop.session().scaleText()});
}

// mutter ends the monitor's screen cast as its configuration changes, and
// the test's view of it is made anew
void rescaleInGnome(Desktop& desktop, const std::string& scale)
{
    desktop.runHelper({"/usr/bin/gdctl", "set", "--logical-monitor", "--primary", "--monitor", "Meta-0", "--scale",
                       scale});
    desktop.restartScreenCast();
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
                               "    if (window.caption === \"Brambleview\")\n"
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
    desktop.runHelper({"/usr/bin/i3-msg", "[title=\"Brambleview\"] " + command});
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

}  // namespace

// Where the compositor hands a window its scale before the first frame,
// at every scale above 1 the first whole frame is the second.
const std::vector<Scale> scaleBeforeFrame1 = {{.scale = 1},
                                              {.scale = 2, .firstWholeFrame = 2},
                                              {.scale = 1.25, .firstWholeFrame = 2},
                                              {.scale = 1.5, .firstWholeFrame = 2},
                                              {.scale = 1.75, .firstWholeFrame = 2}};

const std::vector<Compositor>& desktops()
{
    static const std::vector<Compositor> table = {
        {.name = "weston",
         .desktop = "weston",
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
                    {.scale = 3, .refused = "surface size (800x600) was not an integer multiple of scale (3)",
                     .since = "16"}},
         .namesItsSocket = true,
         .howItRuns = "X11 backend, software renderer"},
        {.name = "sway",
         .desktop = "sway",
         .packages = {"sway"},
         .executable = "/usr/bin/sway",
         .start = startSway,
         .scales = {{.scale = 1}, {.scale = 2}, {.scale = 1.25}, {.scale = 1.5}, {.scale = 1.75}},
         .requestClose = closeInSway,
         .closeRequest = "`swaymsg kill`",
         .refusesRoot = true,
         .tilesWindows = true,
         .changes = {scaleChange(1, scaleInSway), scaleChange(2, scaleInSway),
                     {.what = "full screen", .make = [](Desktop& desktop) { fullscreenInSway(desktop, true); }},
                     {.what = "back from full screen",
                      .make = [](Desktop& desktop) { fullscreenInSway(desktop, false); }}},
         .changesFrom = 2,
         .howItRuns = "wlroots' X11 backend; windows tiled, floating at fractional scales"},
        {.name = "labwc",
         .desktop = "labwc",
         .packages = {"labwc", "wlr-randr"},
         .executable = "/usr/bin/labwc",
         .start = startLabwc,
         .scales = scaleBeforeFrame1,
         .requestClose = closeWithAltF4,
         .closeRequest = "Alt+F4",
         .configure = scaleInLabwc,
         .changes = {scaleChange(1, rescaleInLabwc), scaleChange(2, rescaleInLabwc)},
         .changesFrom = 2,
         .howItRuns = "wlroots' X11 backend, the scale set with `wlr-randr`"},
        // Not at fractional scales: only with the feature GNOME turns on for
        // them does it give one, and its nested output then shows every
        // window scaled down to screen units, too blurred to probe outlines.
        // mutter 50, through its development kit, hands over the scale
        // sooner or later after the window exists, so no frame is known to
        // be the first whole one.
        {.name = "mutter",
         .desktop = "GNOME",
         .packages = {"mutter", "dbus-daemon", "mutter-dev-bin?", "mutter-common-bin?", "pipewire?", "wireplumber?"},
         .executable = "/usr/bin/mutter",
         .start = startMutter,
         .scales = {{.scale = 1}, {.scale = 2, .firstWholeFrame = 2}, {.scale = 2, .firstWholeFrame = 0, .since = "50"}},
         .requestClose = closeWithAltF4,
         .closeRequest = "Alt+F4",
         .namesItsSocket = true,
         .needsSessionBus = true,
         .companions = mutterCompanions,
         .configure = sizeAndScaleInMutter,
         .howItRuns = "nested (mutter 48); from mutter 50 through its development kit, the scale set with `gdctl`"},
        {.name = "gnome",
         .desktop = "GNOME, headless",
         .packages = {"mutter", "mutter-common-bin", "dbus-daemon", "pipewire", "wireplumber", "gstreamer1.0-pipewire",
                      "gstreamer1.0-tools", "gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good"},
         .executable = "/usr/bin/mutter",
         .start = startGnomeHeadless,
         .scales = {{.scale = 1.25, .firstWholeFrame = 0}, {.scale = 1.5, .firstWholeFrame = 0},
                    {.scale = 1.75, .firstWholeFrame = 0}},
         .requestClose = closeWithAltF4,
         .closeRequest = "Alt+F4",
         .headless = true,
         .maximize = maximizeInGnome,
         .namesItsSocket = true,
         .needsSessionBus = true,
         .companions = pipewire,
         .configure = scaleInGnome,
         .changes = {scaleChange(1.75, rescaleInGnome), scaleChange(1.25, rescaleInGnome)},
         .changesFrom = 1.25,
         .howItRuns = "headless, read through its ScreenCast and typed on through its RemoteDesktop; the scale set "
                      "with `gdctl`"},
        {.name = "kwin",
         .desktop = "KDE Plasma",
         .packages = {"kwin-wayland", "dbus-daemon", "dbus-bin"},
         .executable = "/usr/bin/kwin_wayland",
         .start = startKWin,
         .scales = scaleBeforeFrame1,
         .requestClose = closeInKWin,
         .closeRequest = "a KWin script over D-Bus",
         .maximize = maximizeInKWin,
         .namesItsSocket = true,
         .needsSessionBus = true,
         .copyExecutable = true,
         .changes = {{.what = "full screen", .make = [](Desktop& desktop) { fullscreenInKWin(desktop, true); }},
                     {.what = "back from full screen",
                      .make = [](Desktop& desktop) { fullscreenInKWin(desktop, false); }}},
         .howItRuns = "X11 windowed backend, the scale in its saved output settings"},
        // X11 desktops, each the window manager on an Xvfb of its own, at
        // Xft.dpi 96 and 192: at 192 GLFW reports a content scale of 2, and
        // the window stays 800 x 600 pixels.
        {.name = "xfwm4",
         .desktop = "Xfce",
         .packages = {"xfwm4", "dbus-daemon"},
         .executable = "/usr/bin/xfwm4",
         .start = startXfwm4,
         .scales = {{.scale = 1}, {.scale = 2}},
         .requestClose = closeWithAltF4,
         .closeRequest = "Alt+F4",
         .x11 = true,
         .resizeWindow = resizeOnRequest,
         .needsSessionBus = true,
         .howItRuns = "X11, compositing"},
        {.name = "i3",
         .desktop = "i3",
         .packages = {"i3-wm"},
         .executable = "/usr/bin/i3",
         .start = startI3,
         .scales = {{.scale = 1}, {.scale = 2}},
         .requestClose = [](Desktop& desktop) { inI3(desktop, "kill"); },
         .closeRequest = "`i3-msg kill`",
         .x11 = true,
         .resizeWindow = [](Desktop& desktop) { inI3(desktop, "fullscreen toggle"); },
         .tilesWindows = true,
         .howItRuns = "X11, the window tiled, resized by going full screen"},
        {.name = "kwinX11",
         .desktop = "KDE Plasma on X11",
         .packages = {"kwin-x11", "dbus-daemon", "dbus-bin"},
         .executable = "/usr/bin/kwin_x11",
         .start = startKWinX11,
         .scales = {{.scale = 1, .firstWholeFrame = 0}, {.scale = 2, .firstWholeFrame = 0}},
         .requestClose = closeInKWin,
         .closeRequest = "a KWin script over D-Bus",
         .x11 = true,
         .resizeWindow = resizeOnRequest,
         .needsSessionBus = true,
         .howItRuns = "X11"},
    };
    return table;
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

namespace {

std::string scaleText(double scale)
{
    std::ostringstream text;
    text << scale;
    return text.str();
}

// What an entry expects, in words: "from frame 2", "refused".
std::string describe(const Scale& entry)
{
    if (!entry.refused.empty())
        return "may be refused";
    if (entry.firstWholeFrame == 0)
        return "once settled";
    if (entry.firstWholeFrame > 1)
        return "from frame " + std::to_string(entry.firstWholeFrame);
    return "";
}

// "1 · 2 (from frame 2; from mutter 50: once settled)"
std::string describeScales(const Compositor& compositor)
{
    std::vector<double> scales;
    for (const Scale& entry : compositor.scales)
        if (std::find(scales.begin(), scales.end(), entry.scale) == scales.end())
            scales.push_back(entry.scale);
    std::string text;
    for (double scale : scales) {
        std::string notes;
        for (const Scale& entry : compositor.scales) {
            if (entry.scale != scale)
                continue;
            std::string note = describe(entry);
            if (!entry.since.empty())
                note = "from " + compositor.packages.front() + " " + entry.since + ": " + note;
            if (!note.empty())
                notes += (notes.empty() ? "" : "; ") + note;
        }
        text += (text.empty() ? "" : " · ") + scaleText(scale) + (notes.empty() ? "" : " (" + notes + ")");
    }
    return text;
}

}  // namespace

std::string describeDesktops()
{
    std::string table = "| Row | Desktop | Debian packages | How it runs | Close request | Scales |\n"
                        "|---|---|---|---|---|---|\n";
    for (const Compositor& compositor : desktops()) {
        std::string packages;
        for (const std::string& package : compositor.packages)
            packages += (packages.empty() ? "`" : ", `") + package + "`";
        table += std::string("| ") + compositor.name + " | " + compositor.desktop + " | " + packages + " | "
                 + compositor.howItRuns + " | " + compositor.closeRequest + " | " + describeScales(compositor)
                 + " |\n";
    }
    return table;
}

namespace {

// The output in screen units, with room for the 800 x 600 window and a
// frame wherever the shell places it.
const int outputWidth = 1100;
const int outputHeight = 900;

// The user a compositor that refuses root runs as.
const passwd* nobody()
{
    static const passwd* user = getpwnam("nobody");
    return user;
}

}  // namespace

int Session::pixels(int units) const
{
    return x11 ? units : static_cast<int>(std::lround(units * scale));
}

std::string Session::scaleText() const
{
    return ::scaleText(scale);
}

Version::Version(const std::string& text) : text_(text)
{
    // an epoch ("4:6.3.6-1") orders releases of its own, not versions
    std::string version = text.substr(text.find(':') == std::string::npos ? 0 : text.find(':') + 1);
    for (std::size_t at = 0; at < version.size() && std::isdigit(static_cast<unsigned char>(version[at]));) {
        std::size_t end = version.find_first_not_of("0123456789", at);
        parts_.push_back(std::stoi(version.substr(at, end - at)));
        if (end == std::string::npos || version[end] != '.')
            break;
        at = end + 1;
    }
}

bool Version::atLeast(const std::string& other) const
{
    const std::vector<int>& theirs = Version(other).parts_;
    return !std::lexicographical_compare(parts_.begin(), parts_.end(), theirs.begin(), theirs.end());
}

namespace {

// The installed version of a Debian package; empty when it is not installed.
Version installedVersion(const std::string& package)
{
    TempDir scratch;
    SpawnOptions options;
    options.argv = {"/usr/bin/dpkg-query", "--showformat=${Version}", "--show", package};
    options.env = testEnvironment();
    options.stdoutPath = (scratch.path() / "version").string();
    pid_t query = spawnChild(options);
    if (waitForChild(query, 20s) != 0)
        return Version();
    return Version(scratch.read("version"));
}

}  // namespace

// The Xvfb: a window for the output, or on X11 the output itself.
int xserverSize(const Compositor& compositor, int units, double scale)
{
    return compositor.x11 ? units : static_cast<int>(std::lround(units * scale)) + 100;
}

Desktop::Desktop(const Compositor& compositor, double scale, const DesktopOptions& options)
    : compositor_(compositor),
      xserver_(xserverSize(compositor, outputWidth, scale), xserverSize(compositor, outputHeight, scale)),
      hasSessionBus_(options.withSessionBus || compositor.needsSessionBus)
{
    if (!std::filesystem::exists(compositor.executable))
        throw std::runtime_error(compositor.executable + " is not installed (Debian package "
                                 + compositor.packages.front() + ")");
    session_ = {scale,
                outputWidth,
                outputHeight,
                xserver_.display(),
                home_.path().string(),
                runtime_.path().string(),
                options.socket,
                installedVersion(compositor.packages.front()),
                compositor.x11};
    // as xrdb sets it, for what starts after
    if (compositor.x11)
        client_.setResources("Xft.dpi:\t" + std::to_string(std::lround(96 * scale)) + "\n");
    if (hasSessionBus_)
        startSessionBus();
    if (compositor.companions)
        for (const Companion& companion : compositor.companions(session_))
            startCompanion(companion);
    startCompositor();
    waitUntilReady();
}

Desktop::~Desktop()
{
    stop();
}

void Desktop::stop()
{
    if (pid_ > 0)
        stopChild(pid_);
    for (pid_t companion : companions_)
        stopChild(companion);
    companions_.clear();
    if (bus_ > 0)
        stopChild(bus_);
    pid_ = bus_ = -1;
}

// A compositor that refuses root runs as nobody when the tests run as
// root, and so do its helpers.
void Desktop::runAsCompositorsUser(SpawnOptions* options) const
{
    if (!compositor_.refusesRoot || geteuid() != 0)
        return;
    if (nobody() == nullptr)
        throw std::runtime_error(std::string(compositor_.name) + " refuses root, and there is no user nobody");
    options->runAsOther = true;
    options->uid = nobody()->pw_uid;
    options->gid = nobody()->pw_gid;
}

std::map<std::string, std::string> Desktop::environment() const
{
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", session_.runtimeDir}, {"HOME", session_.home}};
    if (hasSessionBus_)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + session_.runtimeDir + "/bus";
    return env;
}

std::map<std::string, std::string> Desktop::clientEnvironment() const
{
    std::map<std::string, std::string> env = environment();
    env.erase("HOME");
    if (session_.x11) {
        env["DISPLAY"] = session_.display;
        env["XDG_SESSION_TYPE"] = "x11";
    } else {
        env["WAYLAND_DISPLAY"] = session_.socket;
    }
    return env;
}

bool Desktop::tryHelper(const std::vector<std::string>& argv, std::string* output)
{
    SpawnOptions options;
    options.argv = argv;
    std::map<std::string, std::string> env = environment();
    env[session_.x11 ? "DISPLAY" : "WAYLAND_DISPLAY"] = session_.x11 ? session_.display : session_.socket;
    options.env = testEnvironment(env);
    options.stdoutPath = options.stderrPath = session_.runtimeDir + "/helper.log";
    runAsCompositorsUser(&options);
    pid_t helper = spawnChild(options);
    std::optional<int> status = waitForChild(helper, 20s);
    if (!status)
        stopChild(helper);
    if (output != nullptr)
        *output = runtime_.read("helper.log");
    return status == 0;
}

std::string Desktop::runHelper(const std::vector<std::string>& argv)
{
    std::string output;
    if (tryHelper(argv, &output))
        return output;
    std::string command;
    for (const std::string& word : argv)
        command += (command.empty() ? "" : " ") + word;
    throw std::runtime_error(command + " failed; it printed:\n" + output);
}

int Desktop::clientsConnected() const
{
    // The kernel lists the Unix sockets of a network namespace in
    // /proc/PID/net/unix. Each client's connection has, on the
    // compositor's side, the path of the socket it came in through, in
    // state 03 (connected), and is made in the client's own namespace,
    // which may not be the compositor's: both are read.
    const std::string path = session_.runtimeDir + "/" + session_.socket;
    std::set<std::string> connections;
    for (const std::string& listing : {std::string("/proc/self/net/unix"), "/proc/" + std::to_string(pid_) + "/net/unix"}) {
        std::ifstream sockets(listing);
        for (std::string line; std::getline(sockets, line);) {
            std::istringstream fields(line);
            std::string slot, refs, protocol, flags, type, state, inode, bound;
            if (fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> bound && state == "03"
                && bound == path)
                connections.insert(inode);
        }
    }
    return static_cast<int>(connections.size());
}

void Desktop::kill(int signal)
{
    if (session_.x11) {
        client_.disconnect();
        xserver_.kill();
        return;
    }
    ::kill(pid_, signal);
    if (waitForChild(pid_, 10s))
        pid_ = -1;  // else stop() ends it
    stop();
}

Image Desktop::screenshot()
{
    return screenCast_ ? screenCast_->frame() : client_.capture(output_);
}

namespace {

// The evdev code of a key, as a RemoteDesktop takes it.
int evdevCode(KeySym key)
{
    static const std::map<KeySym, int> codes = {{XK_Escape, 1}, {XK_BackSpace, 14}, {XK_Return, 28},
                                               {XK_Shift_L, 42}, {XK_Alt_L, 56}, {XK_F4, 62},
                                               {XK_Up, 103}, {XK_Super_L, 125}};
    return codes.at(key);
}

}  // namespace

void Desktop::pressKey(KeySym key)
{
    if (screenCast_)
        screenCast_->key(evdevCode(key), true);
    else
        client_.pressKey(key);
}

void Desktop::releaseKey(KeySym key)
{
    if (screenCast_)
        screenCast_->key(evdevCode(key), false);
    else
        client_.releaseKey(key);
}

void Desktop::restartScreenCast()
{
    screenCast_.reset();
    screenCast_ = std::make_unique<MutterScreenCast>(environment(), "Meta-0");
    // the first key adds the session's keyboard to the seat, and is lost
    pressKey(XK_Shift_L);
    releaseKey(XK_Shift_L);
}

Window Desktop::programWindow(std::chrono::milliseconds timeout)
{
    return client_.waitForWindow("Brambleview", timeout);
}

void Desktop::startSessionBus()
{
    SpawnOptions options;
    options.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + session_.runtimeDir + "/bus"};
    options.env = testEnvironment(environment());
    options.stderrPath = session_.runtimeDir + "/bus.log";
    bus_ = spawnChild(options);
    if (!waitUntilServing("bus", bus_))
        throw std::runtime_error("dbus-daemon does not serve the session's bus; what it said:\n"
                                 + runtime_.read("bus.log"));
}

void Desktop::startCompanion(const Companion& companion)
{
    SpawnOptions options;
    options.argv = companion.argv;
    options.env = testEnvironment(environment());
    options.stdoutPath = options.stderrPath = session_.runtimeDir + "/companions.log";
    runAsCompositorsUser(&options);
    companions_.push_back(spawnChild(options));
    if (!companion.socket.empty() && !waitUntilServing(companion.socket, companions_.back())) {
        stop();
        throw std::runtime_error(companion.argv[0] + " does not serve on " + companion.socket + "; what it said:\n"
                                 + runtime_.read("companions.log"));
    }
}

namespace {

// Whether a server takes connections on the Unix socket at this path: one
// that is there but not yet listening refuses them.
bool acceptsConnections(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool accepted = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return accepted;
}

}  // namespace

// Whether the server, while it runs, comes to take connections on the
// socket of this name in the runtime directory, within 30 s: it is ready
// when it serves, not when it starts.
bool Desktop::waitUntilServing(const std::string& name, pid_t server)
{
    const std::string path = session_.runtimeDir + "/" + name;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        if (acceptsConnections(path))
            return true;
        if (hasEnded(server))
            return false;
    }
    return false;
}

void Desktop::outputWindowSize(int* width, int* height)
{
    client_.size(output_, width, height);
}

void Desktop::resizeOutputWindow(int width, int height)
{
    client_.resize(output_, width, height);
}

void Desktop::startCompositor()
{
    std::map<std::string, std::string> env = environment();
    env["DISPLAY"] = session_.display;
    SpawnOptions options;
    options.argv = compositor_.start(session_, &env);
    if (compositor_.copyExecutable) {
        // KWin finds its platform plugin only in a binary named as its own
        const std::string copy = session_.home + "/bin/" + options.argv[0];
        std::filesystem::create_directories(session_.home + "/bin");
        std::filesystem::copy_file(compositor_.executable, copy);
        options.argv[0] = copy;
    }
    options.env = testEnvironment(env);
    options.stdoutPath = options.stderrPath = session_.runtimeDir + "/compositor.log";
    // An Xwayland that it starts (labwc's) picks the first X display
    // number that has neither a lock nor an abstract socket; in a network
    // of its own it never meets the abstract sockets of the host, which a
    // chroot shares, and the locks keep it off the tests' own displays.
    options.privateNetwork = geteuid() == 0;
    runAsCompositorsUser(&options);
    if (options.runAsOther) {
        // what it reads and writes becomes its own
        for (const std::string& dir : {session_.runtimeDir, session_.home}) {
            chown(dir.c_str(), options.uid, options.gid);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
                lchown(entry.path().c_str(), options.uid, options.gid);
        }
    }
    pid_ = spawnChild(options);
}

std::string Desktop::log() const
{
    std::string companions = runtime_.read("companions.log");
    return runtime_.read("compositor.log") + (companions.empty() ? "" : "\nwhat runs beside it:\n" + companions);
}

// Ready once its socket is there and its output window is on the Xvfb;
// on X11, once the window manager says on the root window that it runs.
void Desktop::waitUntilReady()
{
    auto fail = [this](const std::string& what) {
        stop();
        throw std::runtime_error(std::string(compositor_.name) + " " + what + "; its log:\n" + log());
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    if (session_.x11) {
        while (!client_.windowManagerRuns()) {
            if (waitForChild(pid_, 0ms))
                fail("ended before it managed the screen");
            if (std::chrono::steady_clock::now() > deadline)
                fail("did not manage the screen within 30 s");
            std::this_thread::sleep_for(20ms);
        }
        output_ = client_.root();
        return;
    }
    auto socketFound = [this] {
        for (const auto& entry : std::filesystem::directory_iterator(session_.runtimeDir)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_socket() && (compositor_.namesItsSocket ? name == session_.socket
                                                                 : name.rfind("wayland-", 0) == 0)) {
                session_.socket = name;
                return true;
            }
        }
        return false;
    };
    while (!socketFound()) {
        if (waitForChild(pid_, 0ms))
            fail("ended before it opened its socket");
        if (std::chrono::steady_clock::now() > deadline)
            fail("opened no socket within 30 s");
        std::this_thread::sleep_for(20ms);
    }
    if (!compositor_.headless) {
        output_ = client_.waitForLargestWindow(20s);
        if (output_ == None)
            fail("shows no output window");
    }
    try {
        if (compositor_.configure)
            compositor_.configure(*this);
        if (compositor_.headless) {
            restartScreenCast();
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
    // The pointer goes to the output's first pixel, where a shell puts its
    // panel or nothing, and which no window's shadow reaches, so that its
    // cursor covers nothing being probed; there it also gives the output
    // window the keyboard of the Xvfb. (Over a window's shadow, which
    // libdecor draws as a surface of the program's, weston 16 and GLFW
    // 3.5.1 at scale 2 trade cursor updates without end, and under load
    // the program all but stops.)
    client_.movePointer(0, 0);
}
