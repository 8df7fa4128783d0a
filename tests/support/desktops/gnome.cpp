// GNOME's mutter: nested, through its development kit, and headless; and
// GNOME's kiosk, built on it.
#include "desktop_family.h"

#include <X11/keysym.h>

#include <cstdio>
#include <stdexcept>

#include "temp_dir.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// GNOME's mutter, or a compositor built on it, nested on X11 (mutter 48,
// Debian 13): it takes the output's mode in pixels and its scale from two
// variables.
std::vector<std::string> nested(const std::string& executable, const Session& session,
                                std::map<std::string, std::string>* env)
{
    (*env)["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = modeInPixels(session);
    (*env)["MUTTER_DEBUG_DUMMY_MONITOR_SCALES"] = session.scaleText();
    return {executable, "--nested", "--wayland", "--no-x11", "--wayland-display=" + session.socket};
}

// mutter 50 (Debian 14) has no nested mode any more: it shows its output
// in the window of its development kit, passed through a PipeWire stream,
// so PipeWire and its session manager run beside it. The output is as
// large as the kit's window, and its scale is set once it runs.
std::vector<std::string> inDevkit(const std::string& executable, const Session& session,
                                  std::map<std::string, std::string>* env)
{
    // the kit's own window drawn in software, as everything here is
    (*env)["GSK_RENDERER"] = "cairo";
    (*env)["GTK_A11Y"] = "none";
    // and on the Xvfb, even where mutter's own socket is wayland-0,
    // where GTK would look first
    (*env)["GDK_BACKEND"] = "x11";
    return {executable, "--devkit", "--wayland", "--no-x11", "--wayland-display=" + session.socket};
}

std::vector<std::string> startMutterNested(const Session& session, std::map<std::string, std::string>* env)
{
    return nested("/usr/bin/mutter", session, env);
}

std::vector<std::string> startMutterDevkit(const Session& session, std::map<std::string, std::string>* env)
{
    return inDevkit("/usr/bin/mutter", session, env);
}

// GNOME's kiosk never answers its clients without a system bus, where it
// looks for the system's services: a bus of its own stands in for it,
// with none of them on it, as in a container.
const char* const systemBusSocket = "system_bus_socket";

std::map<std::string, std::string>* withSystemBus(const Session& session, std::map<std::string, std::string>* env)
{
    (*env)["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + session.runtimeDir + "/" + systemBusSocket;
    return env;
}

std::vector<Companion> systemBus(const Session& session)
{
    return {{{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
              "--address=unix:path=" + session.runtimeDir + "/" + systemBusSocket},
             systemBusSocket}};
}

std::vector<std::string> startKioskNested(const Session& session, std::map<std::string, std::string>* env)
{
    return nested("/usr/bin/gnome-kiosk", session, withSystemBus(session, env));
}

std::vector<std::string> startKioskDevkit(const Session& session, std::map<std::string, std::string>* env)
{
    return inDevkit("/usr/bin/gnome-kiosk", session, withSystemBus(session, env));
}

std::vector<Companion> pipewire(const Session&)
{
    return {{{"/usr/bin/pipewire"}, "pipewire-0"}, {{"/usr/bin/wireplumber"}, ""}};
}

std::vector<Companion> systemBusAndPipewire(const Session& session)
{
    std::vector<Companion> companions = systemBus(session);
    for (Companion& companion : pipewire(session))
        companions.push_back(companion);
    return companions;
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
    const int frameWidth = width - modeWidth, frameHeight = height - modeHeight;
    desktop.resizeOutputWindow(session.pixels(session.outputWidth) + frameWidth,
                               session.pixels(session.outputHeight) + frameHeight);
    // the kit's header bar above the output, as wide a border as at
    // either side below it
    const int border = frameWidth / 2;
    desktop.outputEndsAt(session.pixels(session.outputWidth) + border - 1,
                         session.pixels(session.outputHeight) + frameHeight - border - 1);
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

}  // namespace

std::vector<Compositor> gnomeRows()
{
    return {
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
         .lacks = {{Ability::ListWindows, "mutter lists its windows only to GNOME Shell, which is not run here"}},
         .takesPartIn = {"DesktopBesideX11Test", "DesktopToolsRunTest"},
         .namesItsSocket = true,
         .needsSessionBus = true,
         .howItRuns = "nested (mutter 48); from mutter 50 through its development kit, the scale set with `gdctl`"},
        {.name = "gnomeKiosk",
         .desktop = "GNOME's kiosk",
         .fromDebian = 13,
         .packages = {"gnome-kiosk", "dbus-daemon", "mutter-dev-bin?", "pipewire?", "wireplumber?"},
         .executable = "/usr/bin/gnome-kiosk",
         .start = startKioskNested,
         .companions = systemBus,
         .later = {{.since = "50", .start = startKioskDevkit, .companions = systemBusAndPipewire,
                    .configure = sizeAndScaleInDevkit}},
         .scales = {{.scale = 1, .shown = onceSettled()}, {.scale = 2, .shown = onceSettled()}},
         .close = altF4,
         .lacks = {{Ability::ListWindows, "it lists its windows to no other client"}},
         .namesItsSocket = true,
         .needsSessionBus = true,
         .placement = Placement::FillsOutput,
         .howItRuns = "as mutter runs, with a system bus of its own; its window filling the output"},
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
         .lacks = {{Ability::ListWindows, "mutter lists its windows only to GNOME Shell, which is not run here"}},
         .takesPartIn = {"DesktopStartEndingTest"},
         .namesItsSocket = true,
         .needsSessionBus = true,
         .monitor = "Meta-0",
         .firstKeyIsLost = true,
         .changes = {scaleChange(1.75, rescaleInGnome), scaleChange(1.25, rescaleInGnome)},
         .changesFrom = 1.25,
         .howItRuns = "headless, read through its ScreenCast and typed on through its RemoteDesktop; the scale set "
                      "with `gdctl`"},
    };
}
