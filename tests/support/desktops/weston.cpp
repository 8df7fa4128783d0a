// weston, the reference compositor, nested on X11, with its desktop shell
// and with its kiosk shell.
#include "desktop_family.h"

namespace {

// weston's X11 backend, with its software renderer.
std::vector<std::string> startWeston(const Session& session, std::map<std::string, std::string>*)
{
    return {"/usr/bin/weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + session.socket,
            "--width=" + number(session.outputWidth), "--height=" + number(session.outputHeight),
            "--scale=" + session.scaleText(), "--idle-time=0", "--no-config"};
}

// weston's kiosk shell, which shows one window at a time over the whole
// output, as a kiosk or a single-purpose device runs it.
std::vector<std::string> startWestonKiosk(const Session& session, std::map<std::string, std::string>* env)
{
    std::vector<std::string> argv = startWeston(session, env);
    argv.push_back("--shell=kiosk-shell.so");
    return argv;
}

}  // namespace

std::vector<Compositor> westonRows()
{
    return {
        {.name = "weston",
         .desktop = "weston",
         .suite = Suite::EveryRun,
         .fromDebian = 12,
         .packages = {"weston"},
         .executable = "/usr/bin/weston",
         .start = startWeston,
         // it gives a new window the output's scale after its first frame,
         // which it shows scaled up
         .scales = {{.scale = 1},
                    {.scale = 2, .shown = scaledUp()},
                    {.scale = 3, .shown = scaledUp()},
                    // GLFW sets the output's scale on the surface and commits it at
                    // once, with libdecor's new frame, on the buffer of the old size;
                    // weston 16 holds the protocol to the letter there, where that
                    // commit comes before a buffer of the new size.
                    {.scale = 3,
                     .shown = mayBeRefused("surface size (800x600) was not an integer multiple of scale (3)"),
                     .since = "16"}},
         .lacks = {{Ability::Close, "its desktop shell has no shortcut or command that asks a window to close"},
                   {Ability::ListWindows, "it lists its windows to no other client, nor in a tool of its own"}},
         .takesPartIn = {"DesktopInALatin1LocaleTest", "DesktopBesideX11Test", "DesktopToolsRunTest", "DesktopWatchTest"},
         .namesItsSocket = true,
         .howItRuns = "X11 backend, software renderer"},
        {.name = "westonKiosk",
         .desktop = "weston's kiosk shell",
         .fromDebian = 13,
         .packages = {"weston"},
         .executable = "/usr/bin/weston",
         .start = startWestonKiosk,
         .scales = {{.scale = 1, .shown = onceSettled()}, {.scale = 2, .shown = onceSettled()}},
         .lacks = {{Ability::Close, "its kiosk shell has no shortcut or command that asks a window to close"},
                   {Ability::ListWindows, "it lists its windows to no other client, nor in a tool of its own"}},
         .namesItsSocket = true,
         .placement = Placement::FillsOutput,
         .howItRuns = "X11 backend, software renderer, `--shell=kiosk-shell.so`, the window filling the output"},
    };
}
