// The fixture of the program's tests on a private X server, and the checks
// they share.
#ifndef BRAMBLEVIEW_TESTS_PROGRAM_TEST_H
#define BRAMBLEVIEW_TESTS_PROGRAM_TEST_H

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame_hooks.h"
#include "picture.h"
#include "program_run.h"
#include "shader_messages.h"
#include "temp_dir.h"
#include "wait.h"
#include "x_client.h"
#include "xserver.h"

using namespace std::chrono_literals;


// Whether the program ends with this status in time. When it does not,
// the failure shows what the program wrote on standard error, where the
// loader, the sanitizers and Xlib give their reasons.
inline ::testing::AssertionResult endsWithStatus(ProgramRun& run, int expected,
                                                 std::chrono::milliseconds timeout = deadline::programEnds)
{
    std::optional<int> status = run.waitForExit(timeout);
    if (status == expected)
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (status)
        failure << "the program ended with status " << *status << ", not " << expected;
    else
        failure << "the program still runs after " << timeout.count() << " ms (" << loadNow() << ")";
    std::string error = run.standardError();
    if (error.empty())
        return failure << "; it wrote nothing on standard error";
    return failure << "; its standard error:\n" << error;
}

// The program's window once it shows, waited for while the program runs,
// so that a slow start on a loaded machine is no failure; a minute is the
// guard against a hang. None when it never shows, with a failure that says
// whether the program ended, with what, or hung.
// Escape held down on this keyboard (an X client's, a desktop's seat)
// until the program has ended with status 0, having printed nothing on
// standard output.
template <typename Keyboard>
void expectEndsOnEscape(Keyboard& keyboard, ProgramRun& run, std::chrono::milliseconds timeout = 10s)
{
    keyboard.pressKey(XK_Escape);
    EXPECT_TRUE(endsWithStatus(run, 0, timeout));
    keyboard.releaseKey(XK_Escape);
    EXPECT_EQ(run.standardOutput(), "");
}

// The program's window, by its process, as its _NET_WM_PID names it.
inline Window waitForWindowOf(XClient& client, ProgramRun& run)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        Window window = client.waitForWindowOf(run.pid(), 100ms);
        if (window != None)
            return window;
        if (run.hasEnded()) {
            ADD_FAILURE() << "no window of the program: the program ended with status "
                          << run.waitForExit(0ms).value_or(-1) << "; standard error: " << run.standardError();
            return None;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no window of the program within a minute while it ran (" << loadNow()
                          << "); standard error: " << run.standardError();
            return None;
        }
    }
}

// The built program on its own private X server, and a client to drive it.
// The program runs with the frame hooks, so the test waits on frames drawn.
class ProgramTest : public ::testing::Test {
protected:
    XServer server;
    XClient client{server.display()};
    FrameHooks hooks;

    // A key held down is seen by the poll that ends the frame being drawn,
    // or by the next one if that poll had already read the connection, and
    // acted on in the frame after.
    static constexpr long framesToSeeAKey = 3;

    std::unique_ptr<ProgramRun> start(ProgramOptions options = {})
    {
        options.display = server.display();
        hooks.addTo(&options);
        auto run = std::make_unique<ProgramRun>(options);
        hooks.follow(*run);
        return run;
    }

    // Starts the program and waits for its first full picture; None if it never comes.
    Window startShowingTriangle(std::unique_ptr<ProgramRun>* run, ProgramOptions options = {})
    {
        *run = start(options);
        Window window = waitForWindowOf(client, **run);
        std::string report;
        if (window == None) {
            // said why
        } else if (!hooks.loaded()) {
            ADD_FAILURE() << "the frame hooks are not in the program; standard error: " << (*run)->standardError();
            window = None;
        } else if (!waitForPicture(client, window, filledTriangle(800, 600), &report)) {
            ADD_FAILURE() << report;
            window = None;
        }
        return window;
    }

    // Holds a key down until the program has acted on it.
    void tap(KeySym key)
    {
        client.pressKey(key);
        EXPECT_TRUE(hooks.waitForFrames(framesToSeeAKey)) << "the program stopped drawing";
        client.releaseKey(key);
    }

    // A press and its release that both come while the program draws one
    // frame, read by one poll, as a compositor may deliver them, or ssh -X
    // after a slow frame: the program is held still while they are typed.
    void tapWithinOneFrame(KeySym key)
    {
        ASSERT_TRUE(hooks.holdAfterTheNextFrame()) << "the program stopped drawing";
        client.pressKey(key);
        client.releaseKey(key);
        // both reach the program's connection before it reads it again
        std::this_thread::sleep_for(100ms);
        hooks.release();
    }

    void expectPicture(Window window, const std::vector<Probe>& probes)
    {
        std::string report;
        EXPECT_TRUE(waitForPicture(client, window, probes, &report)) << report;
    }

    // Every capture passes while the program draws another 20 frames.
    void expectPictureHolds(Window window, const std::vector<Probe>& probes)
    {
        const long until = hooks.frames() + 20;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string report;
        do {
            if (!checkProbes(client.capture(window), probes, &report)) {
                ADD_FAILURE() << "after frame " << hooks.frames() << ": " << report;
                return;
            }
        } while (hooks.frames() < until && std::chrono::steady_clock::now() < deadline);
        EXPECT_GE(hooks.frames(), until) << "the program stopped drawing";
    }

    // Escape is held until the program has ended.
    void expectCleanExitOnEscape(ProgramRun& run) { expectEndsOnEscape(client, run); }
};

#endif
