// The tests' own guards, each of which a slip would weaken without a
// test turning red: what keeps the user's session out, and a look at a
// nested compositor's output that leaves the output as it is.
#include <gtest/gtest.h>
// Xlib's macros after GoogleTest, whose names they would take
#include <X11/Xlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "stand_in_session.h"
#include "test_environment.h"
#include "x_client.h"
#include "xserver.h"

namespace {

// The variables of a desktop session, as the stand-in session sets them
// by a list of its own, are all on the list of those the tests leave out.
TEST(Harness, SessionsVariablesAreAllLeftOut)
{
    StandInSession session;
    const std::vector<std::string>& leftOut = sessionVariables();
    for (const auto& [name, value] : session.variables())
        EXPECT_NE(std::find(leftOut.begin(), leftOut.end(), name), leftOut.end())
            << name << " is not on tests/support/session-variables, and would reach what the tests start";
}

// A test that runs GLFW in its own process keeps none of the session's
// variables, nor a locale of the user's, and takes the tests' defaults.
TEST(Harness, TestEnvironmentHereLeavesNothingOfTheSession)
{
    const char* const locale[] = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_COLLATE", "LC_NUMERIC",
                                  "LC_TIME", "LC_MONETARY", "LANGUAGE"};
    int left[2];
    ASSERT_EQ(pipe(left), 0);
    const pid_t child = fork();
    if (child == 0) {
        for (const std::string& name : sessionVariables())
            setenv(name.c_str(), "the user's", 1);
        for (const char* name : locale)
            setenv(name, "en_US.ISO-8859-1", 1);
        useTestEnvironmentHere({});
        std::string kept;
        for (const std::string& name : sessionVariables())
            if (std::getenv(name.c_str()) != nullptr)
                kept += name + " ";
        for (const char* name : locale)
            if (std::getenv(name) != nullptr)
                kept += std::string(name) + " ";
        if (std::string(std::getenv("LANG") ? std::getenv("LANG") : "") != "C.UTF-8")
            kept += "LANG (not C.UTF-8) ";
        (void)!write(left[1], kept.data(), kept.size());
        _exit(0);
    }
    close(left[1]);
    std::string kept;
    char buffer[512];
    for (ssize_t got; (got = read(left[0], buffer, sizeof buffer)) > 0;)
        kept.append(buffer, static_cast<size_t>(got));
    close(left[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(kept, "") << "kept in a test's own process";
}

// Exposing a nested compositor's window after a look, for the next look
// to find the whole output, leaves what the window shows as it is.
TEST(Harness, ExposingAWindowLeavesItsContent)
{
    XServer server;
    Display* display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 48, 0, 0,
                                        WhitePixel(display, screen));
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event; XNextEvent(display, &event) == 0 && event.type != MapNotify;) {
    }
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    XFillRectangle(display, window, gc, 8, 8, 32, 24);
    XSync(display, False);

    XClient client(server.display());
    const Image before = client.capture(window);
    client.exposeWhole(window);
    EXPECT_EQ(client.capture(window), before) << "the window's content changed as it was exposed";
    XFreeGC(display, gc);
    XCloseDisplay(display);
}

}  // namespace
