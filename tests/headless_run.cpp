// Runs the program on a private X server for the commands in tools/, where
// there is no display to run it on: waits for its window, saves pictures
// of it, types on it and ends it with Escape, as its user would, and says
// how it ended. Stopped (SIGINT, SIGTERM, SIGHUP, or its parent gone), it
// stops the program and the server, removes what it made, and ends with
// 130, or by SIGINT itself after Ctrl-C.
//
//   headless_run [--say REASON] --screenshot FILE -- PROGRAM [ARGS...]
//       tools/run: the window's picture once drawn, then Escape; ends with
//       the program's status
//   headless_run --pictures DIR -- PROGRAM
//       tools/pictures: the README's pictures, as it starts and after Enter
//   headless_run --glfw-has-wayland
//       whether the GLFW the program would load runs on Wayland
#include <X11/keysym.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "glfw_under_test.h"
#include "png_image.h"
#include "spawn.h"
#include "temp_dir.h"
#include "test_environment.h"
#include "wait.h"
#include "x_client.h"
#include "xserver.h"

using namespace std::chrono_literals;

namespace {

std::atomic<int> stopSignal{0};

void onStop(int signal)
{
    stopSignal = signal;
}

// Thrown where a stop came, or where the run fails with a line to say.
struct Stopped {};
struct Failed {
    std::string line;
};

// Waits as the commands wait, however loaded the machine, until the
// condition holds; a stop ends the wait at once.
template <typename Condition>
bool waitFor(Condition holds, std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            if (stopSignal != 0)
                throw Stopped{};
            return holds();
        },
        timeout);
}

// The program, run on the server with the server's environment alone, its
// output the command's own; stopped if it still runs when this goes.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::string& display, const std::string& runtimeDir)
    {
        SpawnOptions options;
        options.argv = argv;
        // Xvfb has no GPU: Mesa's software renderer, said so to the driver
        options.env = environmentWith(
            {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtimeDir}, {"LIBGL_ALWAYS_SOFTWARE", "1"}});
        options.stdoutPath = options.stderrPath = "";
        pid_ = spawnChild(options);
    }
    ~Program()
    {
        if (!status_)
            stopChild(pid_);
    }

    bool ended() { return status_ || (status_ = waitForChild(pid_, 0ms)); }
    int status() const { return status_.value_or(-1); }

private:
    pid_t pid_;
    std::optional<int> status_;
};

// A picture of the window saved whole or not at all, with the mode of the
// user's new files: written apart, then moved in place.
void save(const Image& picture, const std::string& path)
{
    const std::string partial = path + ".partial-" + std::to_string(getpid());
    struct Removed {
        const std::string& path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{partial};
    const mode_t mask = umask(0);
    umask(mask);
    if (!writePng(partial, picture) || chmod(partial.c_str(), 0666 & ~mask) != 0
        || std::rename(partial.c_str(), path.c_str()) != 0)
        throw Failed{"Could not save the window's picture as " + path};
}

// Before its first frame the window shows the black of the server's
// screen beneath it; a frame shows more than one colour, or one colour of
// its own, as the background alone where a shader does not build.
bool drawn(const Image& picture)
{
    const Rgb unpainted = {0, 0, 0};
    return std::any_of(picture.pixels.begin(), picture.pixels.end(),
                       [&](const Rgb& pixel) { return !(pixel == unpainted); });
}

// A private Xvfb, a runtime directory of its own, and the program on them.
struct Run {
    XServer server{1024, 768};
    XClient client{server.display()};
    RuntimeDir runtime;
    std::optional<Program> program;

    // The program's window once it is shown, waiting while it runs: a
    // minute is a hang. None once it has ended.
    Window window(const std::string& hung)
    {
        Window shown = None;
        if (!waitFor([&] { return (shown = client.waitForWindow(windowTitle, 0ms)) != None || program->ended(); },
                     60s))
            throw Failed{hung};
        return shown;
    }

    // Escape held down until the program has ended, however long a frame
    // takes, up to 20 s; after that it is stopped, and the run fails.
    void endWithEscape()
    {
        client.pressKey(XK_Escape);
        const bool ended = waitFor([&] { return program->ended(); }, 20s);
        client.releaseKey(XK_Escape);
        if (!ended)
            throw Failed{"Brambleview did not end within 20 s of Escape being held down, and was stopped."};
    }
};

// tools/run: its status is the program's.
int photographAndClose(Run& run, const std::string& screenshot)
{
    const Window window = run.window("Brambleview showed no window within a minute, and was stopped.");
    if (window != None) {
        if (!waitFor([&] { return drawn(run.client.capture(window)); }, 10s))
            std::cout << "The window showed no frame within 10 s; taking its picture anyway." << std::endl;
        save(run.client.capture(window), screenshot);
        std::cout << "Screenshot of the window: " << screenshot << std::endl;
        run.endWithEscape();
    }
    waitFor([&] { return run.program->ended(); }, std::chrono::hours(24));
    std::cout << "Brambleview exited with status " << run.program->status() << "." << std::endl;
    return run.program->status();
}

// tools/pictures: as it starts, and after Enter, held until the window
// shows something else: the outlines.
int takeThePictures(Run& run, const std::string& into)
{
    const Window window = run.window("The program showed no window: it hung for a minute.");
    if (window == None)
        throw Failed{"The program showed no window: it ended."};
    Image filled;
    if (!waitFor([&] { return drawn(filled = run.client.capture(window)); }, 10s))
        throw Failed{"The window showed no frame within 10 s"};
    save(filled, into + "/window-filled.png");
    run.client.pressKey(XK_Return);
    Image outlines;
    const bool changed = waitFor([&] { return !((outlines = run.client.capture(window)) == filled); }, 10s);
    run.client.releaseKey(XK_Return);
    if (!changed)
        throw Failed{"Enter changed nothing within 10 s"};
    save(outlines, into + "/window-outlines.png");
    run.endWithEscape();
    if (run.program->status() != 0)
        throw Failed{"The program ended with status " + std::to_string(run.program->status())};
    std::cout << "Saved " << into << "/window-filled.png and " << into << "/window-outlines.png" << std::endl;
    return 0;
}

int usage()
{
    std::cerr << "usage: headless_run [--say REASON] --screenshot FILE -- PROGRAM [ARGS...]\n"
                 "       headless_run --pictures DIR -- PROGRAM\n"
                 "       headless_run --glfw-has-wayland\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args == std::vector<std::string>{"--glfw-has-wayland"})
        return glfwCarriesWayland("") ? 0 : 1;
    std::string say, screenshot, pictures;
    auto program = args.begin();
    for (; program != args.end() && *program != "--"; ++program) {
        if (program + 1 == args.end())
            return usage();
        std::string& value = *program == "--say" ? say : *program == "--screenshot" ? screenshot : pictures;
        if (*program != "--say" && *program != "--screenshot" && *program != "--pictures")
            return usage();
        value = *++program;
    }
    if (program == args.end() || program + 1 == args.end() || screenshot.empty() == pictures.empty())
        return usage();

    // stopped with the command that started it, even one that is killed
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction stop = {};
    stop.sa_handler = onStop;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &stop, nullptr);
    // a reader of its output that Ctrl-C ended first (tools/run's tee)
    // must not end it before it has cleaned up
    signal(SIGPIPE, SIG_IGN);
    if (getppid() != parent)
        return 130;
    try {
        Run run;
        if (!say.empty())
            std::cout << say << ": running on a private X server (" << run.server.display() << ")." << std::endl;
        if (stopSignal != 0)
            throw Stopped{};
        run.program.emplace(std::vector<std::string>(program + 1, args.end()), run.server.display(),
                            run.runtime.path().string());
        return pictures.empty() ? photographAndClose(run, screenshot) : takeThePictures(run, pictures);
    } catch (const Stopped&) {
        // all stopped and removed; ended by Ctrl-C's own signal, as a
        // shell expects of a child that Ctrl-C ended, before it acts on it
        if (stopSignal == SIGINT) {
            signal(SIGINT, SIG_DFL);
            raise(SIGINT);
        }
        return 130;
    } catch (const Failed& failure) {
        std::cerr << failure.line << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
