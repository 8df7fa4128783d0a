// The program and tools/run on each desktop of the table as a user's
// terminal starts them: beside an X display, however the session names its
// compositor, and tools/run typed in a terminal of the desktop's session.
//
// Faults these checks exist for, tried when they change: an X display
// named alone not preferred (the window on another session's compositor);
// a handed connection not taken; tools/run opening its private X server on
// a desktop.
#include <X11/keysym.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "build_paths.h"
#include "desktop_fixture.h"
#include "program_test.h"
#include "spawn.h"
#include "test_environment.h"

namespace {

// A Wayland session beside the user's X display, as one with Xwayland
// has them both, and a bus: however the session names its compositor, the
// window opens there, and keys of its seat reach it; the X display never
// has it. (Without a bus named, libdbus, which libdecor's plugin uses,
// would start one of its own through the X display.)
class DesktopBesideX11Test : public DesktopTest {
protected:
    DesktopBesideX11Test()
    {
        desktopOptions_.socket = "wayland-0";
        desktopOptions_.withSessionBus = true;
    }

    // what libdecor's GTK plugin, where a desktop installs it, says when GTK
    // finds no display named for its own connection, before GLFW takes the
    // cairo plugin instead
    const std::string gtkFindsNoDisplay =
        "libdecor-gtk-WARNING: Failed to initialize GTK\nFailed to load plugin 'libdecor-gtk.so': failed to init\n";

    void expectWindowOnTheCompositor(const std::map<std::string, std::string>& env, int inheritedFd = -1,
                                     const std::string& alsoSaid = "")
    {
        XServer userDisplay;
        XClient user(userDisplay.display());
        ProgramOptions options;
        options.env = env;
        options.env["DBUS_SESSION_BUS_ADDRESS"] = desktop_->clientEnvironment().at("DBUS_SESSION_BUS_ADDRESS");
        if (!options.env.count("DISPLAY"))
            options.display = userDisplay.display();
        options.inheritedFd = inheritedFd;
        std::unique_ptr<ProgramRun> run = start(options);
        ASSERT_TRUE(drewAFrame(*run));
        expectSettledPicture(*run, "beside an X display");
        EXPECT_EQ(user.waitForWindowOf(run->pid(), 0ms), None) << "the window opened on the X display";
        desktop_->pressKey(XK_Escape);
        EXPECT_TRUE(endsWithStatus(*run, 0));
        desktop_->releaseKey(XK_Escape);
        EXPECT_EQ(run->standardOutput(), "");
        const std::string error = run->standardError();
        EXPECT_TRUE(error.empty() || (!alsoSaid.empty() && error == alsoSaid)) << error;
    }
};
DESKTOP_CHECK(DesktopBesideX11Test,
              "beside an X display: named alone, the window opens there; with the compositor named too, handed over as "
              "`WAYLAND_SOCKET`, or on `wayland-0` beside an empty `DISPLAY`, it opens on the compositor",
              {.optIn = true, .onWaylandFromGlfw34 = true});

// A user's X11 session beside another session's compositor, on wayland-0
// in the same runtime directory, as after ssh -X into a machine with a
// Wayland desktop, or startx beside one: the window opens on the X display
// the environment names, Escape there ends it, and the compositor never
// has the program as a client.
TEST_P(DesktopBesideX11Test, WindowOpensOnTheXDisplayNamedAlone)
{
    XServer userDisplay;
    XClient user(userDisplay.display());
    // the desktop's own clients first, as a KDE helper may connect a moment
    // after the compositor serves: the count once it has held for a second
    int clientsBefore = desktop_->clientsConnected();
    for (int looks = 0, unchanged = 0; unchanged < 20 && looks < 200; ++looks) {
        std::this_thread::sleep_for(50ms);
        const int now = desktop_->clientsConnected();
        unchanged = now == clientsBefore ? unchanged + 1 : 0;
        clientsBefore = now;
    }
    ProgramOptions options;
    options.display = userDisplay.display();
    options.env = {{"XDG_RUNTIME_DIR", desktop_->session().runtimeDir}, {"XDG_SESSION_TYPE", "tty"}};
    std::unique_ptr<ProgramRun> run = start(options);

    Window window = waitForWindowOf(user, *run);
    ASSERT_NE(window, None) << desktop_->clientsConnected() - clientsBefore << " new clients of the compositor";
    std::string report;
    EXPECT_TRUE(waitForPicture(user, window, filledTriangle(800, 600), &report)) << report;
    EXPECT_EQ(desktop_->clientsConnected(), clientsBefore) << "the program is a client of the compositor as well";
    user.pressKey(XK_Escape);
    EXPECT_TRUE(endsWithStatus(*run, 0));
    user.releaseKey(XK_Escape);
    expectNothingPrinted(*run);

    // the control: given the compositor's socket, the program is its
    // client, and counted so
    std::unique_ptr<ProgramRun> control = start();
    EXPECT_TRUE(drewAFrame(*control));
    // GLFW's connection, and GDK's own where libdecor's GTK plugin runs
    EXPECT_GT(desktop_->clientsConnected(), clientsBefore);
}

TEST_P(DesktopBesideX11Test, WindowOpensOnWaylandWhereBothAreNamed)
{
    expectWindowOnTheCompositor(desktop_->clientEnvironment());
}

// A client handed its connection, as a compositor starts one.
TEST_P(DesktopBesideX11Test, WindowOpensOnTheWaylandSocketHandedOver)
{
    const std::string path = desktop_->session().runtimeDir + "/" + desktop_->session().socket;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    // GLFW's connection is the one handed over; GDK finds none of its own
    expectWindowOnTheCompositor({{"WAYLAND_SOCKET", std::to_string(fd)}}, fd, gtkFindsNoDisplay);
    close(fd);
}

// DISPLAY set but empty names no X display: the compositor on wayland-0
// is the one to take.
TEST_P(DesktopBesideX11Test, WindowOpensOnWaylandBesideAnEmptyDisplay)
{
    expectWindowOnTheCompositor({{"XDG_RUNTIME_DIR", desktop_->session().runtimeDir}, {"DISPLAY", ""}});
}

// tools/run typed in a terminal of the desktop's session, bus and all, as
// a user of that desktop starts the program: the window opens on that
// desktop, and Escape there ends it with status 0. The window keeps its
// own size where the shell does not tile it.
class DesktopToolsRunTest : public DesktopTest {
protected:
    DesktopToolsRunTest() { desktopOptions_.withSessionBus = true; }
};
DESKTOP_CHECK(DesktopToolsRunTest, "`tools/run` typed in a terminal of the desktop's session", {.optIn = true});

TEST_P(DesktopToolsRunTest, ToolsRunOpensTheWindowThereAndEscapeEndsIt)
{
    TempDir files;
    SpawnOptions options;
    options.argv = {projectDir() + "/tools/run"};
    std::map<std::string, std::string> env = desktop_->clientEnvironment();
    if (!glfwDir_.empty())
        env["LD_LIBRARY_PATH"] = glfwDir_;
    options.env = testEnvironment(env);
    options.stdoutPath = (files.path() / "stdout").string();
    options.stderrPath = (files.path() / "stderr").string();
    pid_t run = spawnChild(options);

    // the first run in a checkout builds the program first
    expectPicture(filledTriangle(800, 600), {800, 600}, "started by tools/run", nullptr, deadline::firstBuild, run);
    desktop_->pressKey(XK_Escape);
    std::optional<int> status = waitForChild(run, deadline::programEnds);
    desktop_->releaseKey(XK_Escape);
    if (!status)
        stopChild(run);
    EXPECT_EQ(status, 0) << "tools/run printed:\n" << files.read("stdout") << files.read("stderr");
    EXPECT_EQ(files.read("stderr"), "");
}

}  // namespace
