// The session's end on each desktop of the table: under the program, as
// the program starts, and the program's own watch on its display, without
// which GLFW can spin for good on a connection that has ended.
//
// Faults these checks exist for, tried when they change: no display
// watch, or one that never looks again; no start watch; no question before
// the hand-over; glfwTerminate called on a connection that has ended; a
// watch that spins (a whole CPU) or never sleeps out its second.
#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>
#include <regex>
#include <thread>

#include "desktop_fixture.h"
#include "glfw_under_test.h"
#include "program_test.h"

using namespace std::chrono_literals;

namespace {

// The desktop's session ends under the program: the program ends by
// itself within seconds, with status 1 and one line that says why, as it
// does when an X server goes; where the close request came first, it may
// end with status 0 and nothing said instead. What a compositor sends as
// it ends races the program's reads: where both came in one read, GLFW
// once spun on them without end. So each way is tried many times, every
// try on a desktop of its own: a logout's close request and end 10 times,
// the end alone 5 (either spun in more than half of the tries before the
// mend); a killed compositor, which says nothing as it goes, 3.
class DesktopLostTest : public DesktopTest {
protected:
    int tries() const
    {
        if (row().onX11())
            return 1;
        return GetParam().ending == Ending::ClosedAndEnded ? 10 : GetParam().ending == Ending::Ended ? 5 : 3;
    }

    void endSession()
    {
        switch (GetParam().ending) {
        case Ending::Killed:
            return desktop_->kill(SIGKILL);
        case Ending::Ended:
            return desktop_->kill(SIGTERM);
        case Ending::ClosedAndEnded:
            row().close.make(*desktop_);
            return desktop_->kill(SIGTERM);
        case Ending::RouteCut:
            return desktop_->cutRoute();
        }
    }

    void expectEndedByItself(ProgramRun& run, bool gtk);
};
// Each row at its first scale, each way its session can end: on X11 the X
// server killed, which has always ended the program with Xlib's line; on
// Wayland, the compositor killed, ended, and ended right after its close
// request, where it has one.
DESKTOP_CHECK(DesktopLostTest,
              "the session ending under the program: the compositor killed, ended, and ended right after its close "
              "request; on X11, the X server killed",
              {.endings =
                   [](const Compositor& compositor) {
                       if (compositor.onX11())
                           return std::vector<Ending>{Ending::Killed};
                       std::vector<Ending> endings = {Ending::Killed, Ending::Ended};
                       if (compositor.can(Ability::Close))
                           endings.push_back(Ending::ClosedAndEnded);
                       if (compositor.hasRoute())
                           endings.push_back(Ending::RouteCut);
                       return endings;
                   },
               .onWaylandFromGlfw34 = true});

TEST_P(DesktopLostTest, SessionEndingEndsTheProgram)
{
    const int tries = this->tries();
    for (int attempt = 1; attempt <= tries && !HasFailure(); ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt) + " of " + std::to_string(tries));
        if (attempt > 1)
            restartDesktop();
        FrameHooks hooks;
        std::unique_ptr<ProgramRun> run = start({}, &hooks);
        ASSERT_TRUE(drew(*run, 10, &hooks));
        // libdecor's GTK plugin, where GLFW has it, keeps a Wayland
        // connection of its own, through GDK, which ends the process with
        // its own line if it sees the compositor go first
        const bool gtk = run->hasLoaded(gtkDecorations);
        endSession();
        expectEndedByItself(*run, gtk);
    }
}

// The line of whichever saw the connection go first, the program or GDK;
// or both lines, where each saw it before the other ended the process
const std::regex gdkOrProgramLostIt(std::string("((") + gdkOrProgramLostItLine + ")\n){1,2}");

void DesktopLostTest::expectEndedByItself(ProgramRun& run, bool gtk)
{
    std::optional<int> status = run.waitForExit(10s);
    const std::string error = run.standardError();
    EXPECT_TRUE(status) << "the program still runs 10 s after its session ended (" << loadNow()
                        << "); standard error: " << error;
    if (GetParam().ending == Ending::ClosedAndEnded && status == 0) {
        EXPECT_EQ(error, "") << "the close request came first";
    } else if (gtk) {
        EXPECT_EQ(status, 1) << error;
        EXPECT_TRUE(std::regex_match(error, gdkOrProgramLostIt)) << error;
    } else if (row().onX11()) {
        // Xlib's handler says so and exits with 1, or a write to the closed
        // connection raises SIGPIPE first, as on a bare X server; zink's
        // swap, which finds its window gone first, has Mesa report an X
        // error of its own, on which Xlib's other handler says so and
        // exits with 1
        EXPECT_TRUE(status == 1 || status == 128 + SIGPIPE) << "status " << status.value_or(-1) << "; " << error;
        EXPECT_TRUE(status == 128 + SIGPIPE || error.find("X connection to") != std::string::npos
                    || error.find("XIO:") != std::string::npos
                    || error.find("X Error of failed request:") != std::string::npos)
            << error;
    } else {
        EXPECT_EQ(status, 1) << error;
        // waypipe, where it forwards the connection, can report its side's
        // loss as a protocol error of its own, after libwayland's line
        const bool reportedByTheRoute =
            row().hasRoute()
            && std::regex_match(error, std::regex("wl_display#1: error [0-9]+: [^\n]*\n"
                                                  "Lost the connection to the Wayland display: Protocol error\n"));
        EXPECT_TRUE(lostTheConnection(error) || reportedByTheRoute) << error;
    }
    EXPECT_EQ(run.standardOutput(), "");
}

// The session ends while the program starts, as a logout during a
// desktop's autostart ends it: the compositor ended at named moments of
// the program's start, each on a desktop of its own, and at moments spread
// over it. Once the compositor has gone, the program ends within 2 s: as a
// start that failed, where there was no window yet, else with status 1
// and the line of a lost display. GLFW once spun there for good, inside
// glfwInit (3.5), inside glfwCreateWindow waiting for libdecor (3.4 and
// 3.5), or in glfwTerminate after a window that could not be had. GLFW 3.4
// may crash inside glfwInit instead, where the compositor goes in the
// middle of it, which the program cannot prevent.
//
// Each moment is the one it names, as the frame hooks see the program's
// start: held at a stage's start, or inside glfwInit and glfwCreateWindow,
// which the program cannot leave while its compositor is frozen: held at
// the stage's start, the compositor frozen, the program let go into the
// stage, and the compositor ended there, at the stage's start and at its
// middle as a first run took it.
class DesktopStartEndingTest : public DesktopTest {
protected:
    // The moment a try ended the compositor, and where the program was.
    struct Moment {
        std::string what;
        StartStage stage = STAGE_NONE;  // as its connection hung up, or the compositor was ended
        long frames = 0;
    };

    // When each stage began in a first run, after the program's start as
    // its hooks saw it; the first frame's moment as the test saw it.
    void profile()
    {
        FrameHooks hooks;
        std::unique_ptr<ProgramRun> run = start({}, &hooks);
        ASSERT_TRUE(waitUntil([&] { return hooks.frames() >= 1 || run->hasEnded(); }, deadline::frames, 1ms))
            << "no frame came within " << deadline::frames.count() << " s: " << run->state();
        ASSERT_GE(hooks.frames(), 1) << run->state();
        const auto loaded = hooks.stageBegan(STAGE_LOADED);
        for (int stage = STAGE_LOADED; stage < STAGE_COUNT; ++stage)
            began_[stage] = hooks.stageBegan(static_cast<StartStage>(stage)) - loaded;
        firstFrame_ = std::chrono::steady_clock::now() - loaded;
    }

    // One try: the program started on a desktop of its own, the
    // compositor ended (SIGTERM, and let go on where it was frozen) at the
    // moment `wait` returns, and the program's end judged. `wait` returns
    // false where the moment never came, which fails the try.
    Moment endAt(const std::string& what, FrameHooks& hooks, const std::function<bool(ProgramRun&)>& wait)
    {
        restartDesktop();
        std::unique_ptr<ProgramRun> run = start({}, &hooks);
        Moment moment{what};
        if (!wait(*run)) {
            ADD_FAILURE() << what << ": the moment never came (" << loadNow() << "): " << run->state();
            return moment;
        }
        moment.stage = hooks.stage();
        moment.frames = hooks.frames();
        desktop_->kill(SIGTERM);
        // the stage the program was in as its connection hung up, where
        // it had handed one to GLFW
        if (hooks.hungUpInStage() != STAGE_NONE)
            moment.stage = hooks.hungUpInStage();
        hooks.releaseStage();
        hooks.release();
        expectEndedSoon(*run, what);
        return moment;
    }

    void expectEndedSoon(ProgramRun& run, const std::string& what)
    {
        SCOPED_TRACE(what);
        std::optional<int> status = run.waitForExit(2s);
        const std::string error = run.standardError();
        ASSERT_TRUE(status) << "the program still runs 2 s after its compositor ended (" << loadNow()
                            << "); standard error: " << error;
        if (status == 255) {
            EXPECT_EQ(run.standardOutput(), "Failed to create GLFW window\n") << error;
        } else if (glfwVersionIn(glfwDir_).rfind("3.4.", 0) == 0 && crashedInGlfwInit(*status, error)) {
            // GLFW 3.4's own crash
        } else {
            EXPECT_EQ(status, 1) << error;
            EXPECT_TRUE(std::regex_search(error, std::regex(std::string("(") + gdkOrProgramLostItLine + ")\n$")))
                << error;
            EXPECT_EQ(run.standardOutput(), "");
        }
    }

    // Held at the start of a stage, the compositor ended there.
    void endHeldAt(StartStage stage, const std::string& what)
    {
        FrameHooks hooks;
        hooks.holdAtStage(stage);
        endAt(what, hooks, [&](ProgramRun&) { return hooks.waitUntilHeldAtStage(); });
    }

    // Inside a stage that waits on the compositor, at its start and at its
    // middle: the compositor frozen as the program stands at the stage's
    // start, the program let go on into it for so long, and the compositor
    // ended there. Its connection hangs up while the program is inside.
    void endInside(StartStage stage, const std::string& what)
    {
        const std::pair<const char*, std::chrono::nanoseconds> points[] = {
            {"at its start", std::chrono::nanoseconds(0)}, {"at its middle", (began_[stage + 1] - began_[stage]) / 2}};
        for (const auto& point : points) {
            const std::string moment = what + ", " + point.first;
            const std::chrono::nanoseconds into = point.second;
            FrameHooks hooks;
            hooks.holdAtStage(stage);
            const Moment ended = endAt(moment, hooks, [&](ProgramRun&) {
                if (!hooks.waitUntilHeldAtStage())
                    return false;
                desktop_->freeze();
                hooks.releaseStage();
                std::this_thread::sleep_for(into);
                return true;
            });
            EXPECT_EQ(ended.stage, stage) << moment << ": the program left the stage with its compositor frozen, "
                                          << ms(into) << " ms into it";
        }
    }

    static long ms(std::chrono::nanoseconds time)
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(time).count());
    }

    std::chrono::nanoseconds began_[STAGE_COUNT] = {};
    std::chrono::nanoseconds firstFrame_ = {};
};
DESKTOP_CHECK(DesktopStartEndingTest,
              "the session ending as the program starts: the compositor ended before GLFW starts, inside glfwInit, "
              "as the window is made, before the first frame and after it, and at moments spread over the start",
              {.optIn = true, .onWaylandFromGlfw34 = true});

TEST_P(DesktopStartEndingTest, SessionEndingAsTheProgramStartsEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(profile());
    endHeldAt(STAGE_IN_INIT, "before GLFW starts, its connection answered");
    endInside(STAGE_IN_INIT, "inside glfwInit");
    endHeldAt(STAGE_MAKING_WINDOW, "as the window is to be made");
    endInside(STAGE_MAKING_WINDOW, "inside glfwCreateWindow");
    endHeldAt(STAGE_WINDOW, "once GLFW has made the window");
    {
        FrameHooks hooks;
        hooks.holdAfter(1);
        const Moment after = endAt("after the first frame", hooks, [&](ProgramRun&) { return hooks.waitUntilHeld(); });
        EXPECT_EQ(after.frames, 1) << "the try after the first frame";
    }
    // and at moments spread over the start, from the program's start to a
    // little past its first frame, where the stage is only noted
    const int spread = 8;
    for (int attempt = 0; attempt < spread && !HasFailure(); ++attempt) {
        const auto at = firstFrame_ * 5 / 4 * attempt / (spread - 1);
        FrameHooks hooks;
        endAt("at " + std::to_string(ms(at)) + " ms of a start whose first frame came at " + std::to_string(ms(firstFrame_))
                  + " ms",
              hooks, [&](ProgramRun& run) {
                  if (!waitUntil([&] { return hooks.stage() >= STAGE_LOADED || run.hasEnded(); }, deadline::frames, 0ms))
                      return false;
                  std::this_thread::sleep_until(hooks.stageBegan(STAGE_LOADED) + at);
                  return true;
              });
    }
}

// The program's own watch on its Wayland display, without which GLFW can
// spin for good on a connection that has ended.
class DesktopWatchTest : public DesktopTest {};
DESKTOP_CHECK(DesktopWatchTest,
              "the program's watch on its display: a connection GLFW spins on ends it within a second, held still it "
              "spends next to no CPU, and a frozen compositor holds its last question for a second at most",
              {.optIn = true, .onWaylandFromGlfw34 = true});

// A connection left as a compositor's end can leave it, an event for GLFW
// read in that it can never dispatch: GLFW goes round without end, and the
// watch, which asks 20 times a second, ends the program within a second
// of the connection's end, every try of four. The hooks say the event was
// left on GLFW's queue as the connection ended.
TEST_P(DesktopWatchTest, ConnectionGLFWSpinsOnEndsItWithinASecond)
{
    for (int attempt = 1; attempt <= 4 && !HasFailure(); ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt) + " of 4");
        FrameHooks hooks;
        hooks.endConnectionAfter(5);
        std::unique_ptr<ProgramRun> run = start({}, &hooks);
        ASSERT_TRUE(drew(*run, 5, &hooks));
        ASSERT_TRUE(waitUntil([&] { return hooks.connectionEnd() != CONNECTION_OPEN || run->hasEnded(); },
                              deadline::frames, 1ms))
            << "the hooks did not end the connection within " << deadline::frames.count() << " s: " << run->state();
        ASSERT_EQ(hooks.connectionEnd(), CONNECTION_ENDED_WITH_AN_EVENT_LEFT)
            << "the connection ended with GLFW's queue empty, which leaves GLFW nothing to spin on";
        const auto promised = hooks.connectionEndedAt() + 1s;
        std::optional<int> status = run->waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(promised - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))));
        ASSERT_TRUE(status) << "the program still runs 1 s after its connection ended (" << loadNow() << ")";
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(lostTheConnection(run->standardError())) << run->standardError();
        EXPECT_EQ(run->standardOutput(), "");
    }
}

// Held still for a second, the program spends next to nothing on a CPU:
// the watch sleeps between its looks, as a watch that yields instead would
// not (nearly a whole core). Asked to close then, it asks the compositor
// its last question, which one still there answers at once, and goes on to
// glfwTerminate within the second it gives a compositor at most; its exit,
// which under the sanitizers includes their leak scan, is its own affair.
TEST_P(DesktopWatchTest, HeldStillItSpendsNoTimeOnACpuAndClosesAtOnce)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    ASSERT_TRUE(hooks_.holdAfterTheNextFrame()) << "the program stopped drawing: " << run->state();
    const auto before = run->cpuTime();
    std::this_thread::sleep_for(1s);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(run->cpuTime() - before);
    EXPECT_LT(spent, 50ms) << "the program spent " << spent.count() << " ms on a CPU in the second it was held still";
    hooks_.closeAfter(hooks_.frames() + 1);
    hooks_.release();
    std::optional<int> status = run->waitForExit(deadline::programEnds);
    EXPECT_TRUE(status) << "the program still runs " << deadline::programEnds.count() << " s after its window closed ("
                        << loadNow() << ")";
    EXPECT_EQ(status.value_or(-1), 0);
    const auto toTerminate = std::chrono::duration_cast<std::chrono::milliseconds>(hooks_.terminatingAt() - hooks_.closedAt());
    EXPECT_GT(hooks_.terminatingAt(), hooks_.closedAt()) << "the program never called glfwTerminate";
    EXPECT_LT(toTerminate, 1s) << "from the window's close to glfwTerminate, " << toTerminate.count() << " ms ("
                               << loadNow() << ")";
    expectNothingPrinted(*run);
}

// The window closes, and the compositor freezes before it answers the
// program's last question, whether the display went: it is given a second,
// and the program ends with 0 as the close came first, from its watch,
// which ends it there rather than wait on: the program never reaches
// glfwTerminate, whose own wait on the compositor would be for good.
TEST_P(DesktopWatchTest, FrozenCompositorHoldsItsEndASecondAtMost)
{
    hooks_.closeAfter(10);
    hooks_.holdAfter(10);
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(hooks_.waitUntilHeld()) << "frame 10 never came: " << run->state();
    desktop_->freeze();
    hooks_.release();
    std::optional<int> status = run->waitForExit(3s);
    desktop_->thaw();
    ASSERT_TRUE(status) << "the program still waits on the frozen compositor 3 s after its window closed (" << loadNow()
                        << ")";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(hooks_.terminatingAt(), std::chrono::steady_clock::time_point())
        << "the program went on to glfwTerminate: the compositor answered";
    expectNothingPrinted(*run);
}

}  // namespace
