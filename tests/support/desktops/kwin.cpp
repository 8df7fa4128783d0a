// KDE Plasma's KWin: on Wayland, nested on X11, and on X11.
#include "desktop_family.h"

#include <regex>
#include <sstream>

#include "temp_dir.h"

namespace {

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

// A KWin script, loaded and run over the session bus, does to the
// program's window, by its process, what its buttons would; KWin's own
// shortcuts need the rest of Plasma.
void inKWin(Desktop& desktop, const std::string& name, const std::string& action)
{
    const std::string script = desktop.session().home + "/" + name + ".js";
    // windowList() from KWin 6 on, clientList() before
    TempDir::writeFile(script, "const windows = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                               "for (const window of windows)\n"
                               "    if (window.pid === " + std::to_string(desktop.program()) + ")\n"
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

// The titles of the windows KWin lists, as KRunner's window search finds
// them by title: in its reply, each window's title is a string of its own.
std::vector<std::string> listedByKWin(Desktop& desktop)
{
    std::string reply;
    std::vector<std::string> titles;
    if (!desktop.tryHelper({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.kde.KWin", "/WindowsRunner",
                            "org.kde.krunner1.Match", "string:" + windowTitle},
                           &reply))
        return titles;
    const std::regex text("^ *string \"(.*)\"$");
    std::istringstream lines(reply);
    std::smatch found;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, found, text) && found[1] == windowTitle)
            titles.push_back(found[1]);
    return titles;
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

// KDE Plasma's KWin on X11. It shows a new window once its own opening
// animation has run its time, whatever frame the program is at, so no
// frame is known to be the first whole one.
std::vector<std::string> startKWinX11(const Session&, std::map<std::string, std::string>*)
{
    return {"/usr/bin/kwin_x11"};
}

const Action closeByKWinScript = {"a KWin script over D-Bus", closeInKWin};

}  // namespace

std::vector<Compositor> kwinRows()
{
    return {
        {.name = "kwin",
         .desktop = "KDE Plasma",
         .fromDebian = 13,
         .packages = {"kwin-wayland", "dbus-daemon", "dbus-bin", "libkscreen-bin", "qt6-wayland"},
         .executable = "/usr/bin/kwin_wayland",
         .start = startKWin,
         .scales = scaleBeforeFrame1,
         .close = closeByKWinScript,
         .maximize = maximizeInKWin,
         .listWindows = listedByKWin,
         // seen: KWin 6.3 (Debian 13) finds none, 6.7 (Debian 14) finds it
         .lacks = {{Ability::ListWindows, "its window search over D-Bus finds no window of the program", "6.7"}},
         .takesPartIn = {"DesktopBesideX11Test", "DesktopToolsRunTest", "DesktopStartEndingTest"},
         .namesItsSocket = true,
         .needsSessionBus = true,
         .copyExecutable = true,
         .changes = {fullScreen(fullscreenInKWin, true), fullScreen(fullscreenInKWin, false),
                     scaleChange(2, scaleWithKscreenDoctor), scaleChange(1.5, scaleWithKscreenDoctor),
                     scaleChange(1, scaleWithKscreenDoctor)},
         .howItRuns = "X11 windowed backend, the scale in its saved output settings, and at run time set with "
                      "`kscreen-doctor`"},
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
         .listWindows = listedByTheWindowManager,
         .takesPartIn = {"DesktopToolsRunTest"},
         .needsSessionBus = true,
         .howItRuns = "X11"},
    };
}
