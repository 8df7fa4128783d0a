// Phosh's compositor, phoc, the phone desktop of Debian's mobile images,
// on a phone's portrait output, where it maximizes every window.
#include "desktop_family.h"

#include "temp_dir.h"

namespace {

// phoc on wlroots' X11 backend, without Xwayland, which would look for a
// display of its own, as its settings say: phoc 0.46 has no option for
// it, nor one to name its socket, and picks that itself. Its output's
// mode and scale are set with wlr-randr once it runs, as its own settings
// name a phone's panel.
std::vector<std::string> startPhoc(const Session& session, std::map<std::string, std::string>* env)
{
    const std::string config = session.home + "/phoc.ini";
    TempDir::writeFile(config, "[core]\nxwayland=false\n");
    (*env)["WLR_BACKENDS"] = "x11";
    return {"/usr/bin/phoc", "-C", config};
}

}  // namespace

std::vector<Compositor> phocRows()
{
    return {
        {.name = "phoc",
         .desktop = "Phosh",
         .fromDebian = 13,
         .packages = {"phoc", "wlr-randr"},
         .executable = "/usr/bin/phoc",
         .start = startPhoc,
         .configure = scaleWithWlrRandr,
         .scales = {{.scale = 2, .shown = onceSettled()}, {.scale = 3, .shown = onceSettled()}},
         .lacks = {{Ability::Close, "it has no shortcut or command that asks a window to close: Phosh's shell does"},
                   {Ability::ListWindows, "it lists its windows to foreign-toplevel clients, and Debian's one, "
                                          "wlrctl, finds a title but lists none"}},
         .placement = Placement::Maximized,
         .outputPixels = {720, 1440},
         .howItRuns = "wlroots' X11 backend, a 720 x 1440 portrait output, the scale set with `wlr-randr`"},
    };
}
