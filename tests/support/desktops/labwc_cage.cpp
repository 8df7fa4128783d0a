// labwc and cage, on wlroots' X11 backend, both scaled with wlr-randr.
#include "desktop_family.h"

namespace {

// labwc on wlroots' X11 backend. It keeps no output settings of its own;
// its users set the scale with a tool such as wlr-randr, once it runs.
std::vector<std::string> startLabwc(const Session&, std::map<std::string, std::string>* env)
{
    (*env)["WLR_BACKENDS"] = "x11";
    return {"/usr/bin/labwc"};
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

}  // namespace

std::vector<Compositor> labwcAndCageRows()
{
    return {
        {.name = "labwc",
         .desktop = "labwc",
         .fromDebian = 13,
         .packages = {"labwc", "wlr-randr"},
         .executable = "/usr/bin/labwc",
         .start = startLabwc,
         .configure = scaleWithWlrRandr,
         .scales = scaleBeforeFrame1,
         .close = altF4,
         .lacks = {{Ability::ListWindows, "it lists its windows to foreign-toplevel clients, and Debian's one, "
                                          "wlrctl, finds a title but lists none"}},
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
         .lacks = {{Ability::Close, "it has no command or shortcut that asks its window to close"},
                   {Ability::ListWindows, "it has no tool of its own that lists its windows"}},
         .placement = Placement::FillsOutput,
         .howItRuns = "wlroots' X11 backend, `-d`, the window filling the output, the scale set with `wlr-randr`"},
    };
}
