// The same executable on the desktops people use (the table in
// support/desktops.cpp), at the output scales of each row, against a GLFW
// that has Wayland where the desktop is a Wayland one. Typed on through the
// desktop's seat, and read back from its output.
//
// Each test's name begins with the suite of its row: EveryRun/, whose rows
// run with the rest of the suite, or Desktops/. With --packages, it prints the Debian packages its rows need instead; with
// --table, the tables as docs/desktops.md shows them.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sstream>
#include <thread>

#include "desktop.h"
#include "desktop_checks.h"
#include "desktop_docs.h"
#include "glfw_under_test.h"
#include "png_image.h"
#include "program_test.h"
#include "spawn.h"
#include "test_environment.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// libdecor's GTK plugin, which GLFW prefers over the cairo one where both
// are installed, as a desktop installs them.
const std::string gtkDecorations = "libdecor-gtk";

struct Bounds {
    int left, top, width, height;
};

// The window's content on the output: the box around every background pixel.
Bounds findBackground(const Image& shot)
{
    const Rgb background = backgroundColour();
    int left = shot.width, top = shot.height, right = -1, bottom = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            if (matches(shot.at(x, y), background)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    return {left, top, right - left + 1, bottom - top + 1};
}

// The window's content on the output, expected to be this many pixels;
// empty, with the reason, when it is not there.
Image windowOnOutput(const Image& shot, Size pixels, std::string* report)
{
    Bounds window = findBackground(shot);
    if (window.width <= 0) {
        *report = "nothing of the window's content is on the output (no pixel has the background's colour)";
        return {};
    }
    // Client-side decorations (libdecor's, on mutter) draw their border
    // over the outermost pixel of the window's content; a frame whose
    // height in units is odd (libdecor's GTK plugin's, at 1.5) puts the
    // content at a half pixel, and the compositor spreads it over one row
    // more. The buffer's own size is checked apart.
    const int borderWidth = 1, halfPixel = 1;
    int lostWidth = pixels.width - window.width, lostHeight = pixels.height - window.height;
    if (lostWidth < -halfPixel || lostWidth > 2 * borderWidth || lostHeight < -halfPixel
        || lostHeight > 2 * borderWidth) {
        *report = "the window's content is " + std::to_string(window.width) + " x " + std::to_string(window.height)
                  + " pixels on the output";
        return {};
    }
    const int left = window.left - lostWidth / 2, top = window.top - lostHeight / 2;
    if (left < 0 || top < 0 || left + pixels.width > shot.width || top + pixels.height > shot.height) {
        *report = "the window lies partly off the output";
        return {};
    }
    return crop(shot, left, top, pixels.width, pixels.height);
}

class DesktopTest : public ::testing::TestWithParam<DesktopAtScale> {
protected:
    void SetUp() override
    {
        std::string reason;
        std::optional<std::string> dir = GetParam().compositor->onX11() ? glfwUnderTest() : glfwWithWayland(&reason);
        if (!dir)
            GTEST_SKIP() << reason;
        glfwDir_ = *dir;
        desktop_ = Desktop::start(*GetParam().compositor, GetParam().scale, desktopOptions_);
    }

    // What the row expects at this scale, of the compositor installed.
    const Scale& expectation() const
    {
        return expectationAt(*GetParam().compositor, GetParam().scale, desktop_->session().version);
    }

    // A failure shows what the compositor said.
    void TearDown() override
    {
        if (HasFailure() && desktop_)
            std::cerr << desktop_->compositor().name << "'s log:\n" << desktop_->log() << "\n";
    }

    // The program as a client of the desktop, with the given environment
    // beside the GLFW under test, and frame hooks of its own where a test
    // starts it more than once.
    std::unique_ptr<ProgramRun> start(ProgramOptions options = {}, FrameHooks* hooks = nullptr)
    {
        if (options.env.empty())
            options.env = desktop_->clientEnvironment();
        if (!glfwDir_.empty())
            options.env["LD_LIBRARY_PATH"] = glfwDir_;
        (hooks != nullptr ? *hooks : hooks_).addTo(&options);
        return std::make_unique<ProgramRun>(options);
    }

    // The same desktop, started afresh.
    void restartDesktop()
    {
        desktop_.reset();
        desktop_ = Desktop::start(*GetParam().compositor, GetParam().scale, desktopOptions_);
    }

    // Waits for the output to show the window, as many pixels as the
    // program's framebuffer, with the probes passing in it. When it never
    // does, the output as last seen is kept beside the test. The program
    // that is to show it, or the process that starts it, may be given:
    // once it has ended, waiting is over.
    void expectPicture(const std::vector<Probe>& probes, Size pixels, const char* what,
                       const ProgramRun* program = nullptr, std::chrono::seconds timeout = deadline::picture,
                       pid_t showing = -1)
    {
        std::string report = "no screenshot came";
        Image shot;
        bool shown = false;
        waitUntil(
            [&] {
                if (program != nullptr && program->hasEnded()) {
                    report = "the program has ended; its standard error:\n" + program->standardError();
                    return true;
                }
                if (showing > 0 && hasEnded(showing)) {
                    report = "the process that was to show it has ended";
                    return true;
                }
                shot = desktop_->screenshot();
                if (shot.pixels.empty())
                    return false;
                Image window = windowOnOutput(shot, pixels, &report);
                return shown = !window.pixels.empty() && checkProbes(window, probes, &report);
            },
            timeout, 50ms);
        if (shown)
            return;
        std::string saved = std::filesystem::absolute(rowName(GetParam()) + " " + what + ".png").string();
        saved = writePng(saved, shot) ? pathOnHost(saved) : "(not saved)";
        ADD_FAILURE() << what << ": " << report << " (within " << timeout.count() << " s; " << loadNow() << ")"
                      << "\nthe output as last seen: " << saved;
    }

    // A press and its release on the desktop's seat that both come while
    // the program draws one frame, so that one read takes both, as a
    // compositor may deliver them: the program is held still meanwhile.
    void tapWithinOneFrame(KeySym key)
    {
        ASSERT_TRUE(hooks_.holdAfterTheNextFrame()) << "the program stopped drawing";
        const long held = hooks_.frames();
        desktop_->pressKey(key);
        desktop_->releaseKey(key);
        std::this_thread::sleep_for(100ms);  // for the compositor to pass both on
        EXPECT_EQ(hooks_.frames(), held) << "the program drew on while it was to be held";
        hooks_.release();
    }

    // Holds a key down on the desktop's seat until the picture shows it.
    void pressUntil(KeySym key, const std::vector<Probe>& probes, Size pixels, const char* what,
                    const ProgramRun& program)
    {
        desktop_->pressKey(key);
        expectPicture(probes, pixels, what, &program);
        desktop_->releaseKey(key);
    }

    // How many pixels the window takes on the output: its screen units
    // times the output's scale, rounded as the fractional-scale protocol
    // has a buffer sized, whatever size of buffer it drew.
    Size shownSize(bool ownSize = true)
    {
        Size units = hooks_.windowSize();
        if (ownSize && GetParam().compositor->placement == Placement::OwnSize) {
            EXPECT_EQ(units, (Size{800, 600})) << "the window in screen units";
        }
        if (ownSize && GetParam().compositor->placement == Placement::FillsOutput) {
            const Session& session = desktop_->session();
            EXPECT_EQ(units, (Size{session.outputWidth, session.outputHeight})) << "the window in screen units";
        }
        return {desktop_->pixels(units.width), desktop_->pixels(units.height)};
    }

    // The framebuffer GLFW makes of a window of so many screen units at this
    // scale: rounded half away from zero, as the fractional-scale protocol
    // has a buffer sized. GLFW 3.4 truncates instead (GLFW issue 2713), a
    // pixel short wherever the fraction is .5 or more, and the compositor
    // then resamples it; GLFW 3.5 rounds. Each is expected as it is, so
    // that a row turns red when 3.4's fix arrives.
    Size framebufferOf(Size units, double scale) const
    {
        if (glfwVersionIn(glfwDir_).rfind("3.4.", 0) == 0)
            return {static_cast<int>(units.width * scale), static_cast<int>(units.height * scale)};
        return {static_cast<int>(std::lround(units.width * scale)),
                static_cast<int>(std::lround(units.height * scale))};
    }

    // Once the program has drawn a few frames, its framebuffer has as many
    // pixels as the window takes on the output. Until the window is on an
    // output, a GLFW may not know its scale yet, and the compositor scales
    // the first frames up.
    Size expectSizes(bool ownSize = true)
    {
        EXPECT_TRUE(hooks_.waitForFrames(10)) << "the program stopped drawing";
        // on X11 the scale is Xft.dpi's, which GLFW reports
        if (GetParam().compositor->onX11()) {
            EXPECT_EQ(hooks_.contentScale(), GetParam().scale) << "the window's content scale";
        }
        Size shown = shownSize(ownSize);
        EXPECT_EQ(hooks_.framebufferSize(), shown) << "the framebuffer in pixels";
        return shown;
    }

    // Whether the program has drawn its first frame, within 20 s.
    ::testing::AssertionResult drewAFrame(const ProgramRun& run)
    {
        if (hooks_.waitForFrames(1, deadline::frames))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no frame came within " << deadline::frames.count() << " s ("
                                             << loadNow() << "); standard error: " << run.standardError();
    }

    // Once the program has drawn some frames: the window's size in pixels,
    // and its picture on the output.
    Size expectSettledPicture(const ProgramRun& run, const char* what)
    {
        Size pixels = expectSizes();
        expectPicture(filledTriangle(pixels.width, pixels.height), pixels, what, &run);
        return pixels;
    }

    void expectNothingPrinted(ProgramRun& run)
    {
        EXPECT_EQ(run.standardOutput(), "");
        EXPECT_EQ(run.standardError(), "");
    }

    // The compositor refused the window, which ended the program's
    // connection: the program ended by itself, with status 1, after
    // libwayland's line that gives the compositor's reason, and its own.
    // libdecor's GTK plugin, which GLFW prefers where it is installed, has
    // GTK take libwayland's lines into its own log, which shows none. Where
    // the program wrote to the connection after the compositor had closed
    // it with requests unread, the kernel reports the connection reset,
    // and libwayland never reads the compositor's error: the program then
    // ends the same way, with that reason.
    void expectRefused(ProgramRun& run, bool gtk, const std::string& reason)
    {
        EXPECT_TRUE(endsWithStatus(run, 1));
        const std::string error = run.standardError();
        const std::string lost = "Lost the connection to the Wayland display: Protocol error\n";
        if (error == "Lost the connection to the Wayland display: Connection reset by peer\n") {
            // reset before the error was read
        } else if (gtk) {
            EXPECT_EQ(error, lost);
        } else {
            EXPECT_NE(error.find(reason), std::string::npos) << error;
            EXPECT_TRUE(std::regex_match(error, std::regex("[^\n]*: error [0-9]+: [^\n]*\n" + lost))) << error;
        }
        EXPECT_EQ(run.standardOutput(), "");
    }

    // Starts the program where the compositor may refuse its window, and
    // waits until it has ended by itself or has drawn 5 frames at the
    // window's scaled size, after which the commit that a compositor
    // refuses, on a buffer of the old size, is behind it: whether it was
    // refused, then checked as a refusal.
    bool startRefusedOrShown(FrameHooks* hooks, std::unique_ptr<ProgramRun>* run)
    {
        *run = start({}, hooks);
        const Size scaled = {desktop_->pixels(800), desktop_->pixels(600)};
        bool gtk = false;
        long scaledFrom = 0;
        waitUntil(
            [&] {
                gtk = gtk || (*run)->hasLoaded(gtkDecorations);
                if (scaledFrom == 0 && hooks->framebufferSize() == scaled)
                    scaledFrom = hooks->frames();
                return (*run)->hasEnded() || (scaledFrom > 0 && hooks->frames() >= scaledFrom + 5);
            },
            deadline::frames, 5ms);
        if (!(*run)->hasEnded())
            return false;
        expectRefused(**run, gtk, expectation().shown.refusal);
        return true;
    }

    // The program, held still after the frame before the first whole one,
    // and then after that one, which the output shows whole. Where the
    // frames before it are drawn unscaled (Mesa sizes the drawable only at
    // a swap), the first whole frame is the first drawn after a swap at
    // which GLFW had the scaled size: frame 2 where the scale came before
    // frame 1's swap, as it mostly does, and later where it came later, as
    // under load. A frame that GLFW dropped never reached the output, nor
    // had Mesa size the drawable anew: the one shown is the next it hands
    // over. The hold is asked for before the program starts.
    void startAndExpectFirstWholeFrame(std::unique_ptr<ProgramRun>* started, long firstFrame)
    {
        long held = std::max(firstFrame - 1, 1L);
        hooks_.holdAfter(held);
        *started = start();
        ProgramRun& run = **started;
        ASSERT_TRUE(hooks_.waitUntilHeld()) << "frame " << held << " never came; standard error: "
                                            << run.standardError() << "\n" << desktop_->compositor().name
                                            << "'s log:\n" << desktop_->log();
        if (firstFrame > 1) {
            while (!(hooks_.framebufferSize() == shownSize() && !hooks_.lastFrameDropped())
                   && held < firstFrame + 10)
                ASSERT_NO_FATAL_FAILURE(holdOneFrameMore(&held));
            ASSERT_NO_FATAL_FAILURE(holdOneFrameMore(&held));
        }
        int skipped = 0;
        for (; hooks_.lastFrameDropped() && skipped < 10; ++skipped)
            ASSERT_NO_FATAL_FAILURE(holdOneFrameMore(&held));
        ASSERT_FALSE(hooks_.lastFrameDropped()) << "GLFW dropped frames " << held - 10 << " to " << held;
        EXPECT_LE(skipped, hooks_.framesDropped()) << "frames passed over that GLFW did not drop";
        Size shown = shownSize();
        const std::string frame = "frame " + std::to_string(held);
        expectPicture(filledTriangle(shown.width, shown.height), shown, frame.c_str(), &run);
        hooks_.release();
    }

    // The program, held after the frame after the one it was held after.
    void holdOneFrameMore(long* held)
    {
        hooks_.holdAfter(++*held);
        ASSERT_TRUE(hooks_.waitUntilHeld()) << "the program stopped drawing after frame " << *held - 1;
    }

    // Escape ends the program with status 0, and it printed nothing else
    // than this on standard error.
    void expectCleanExitOnEscape(ProgramRun& run, const std::string& alsoSaid = "")
    {
        expectEndsOnEscape(*desktop_, run, deadline::programEnds);
        EXPECT_EQ(run.standardError(), alsoSaid);
    }

    std::string glfwDir_;
    DesktopOptions desktopOptions_;
    std::unique_ptr<Desktop> desktop_;
    FrameHooks hooks_;
};

DESKTOP_CHECK(DesktopTest, "the first whole frame, then Enter, Backspace, a resize where the row has one, and Escape",
              {.at = atEveryScale});

TEST_P(DesktopTest, RightFromTheFirstFrameWithKeysAndEscape)
{
    const Shown& shown = expectation().shown;
    std::unique_ptr<ProgramRun> run;
    Size pixels;
    switch (shown.way) {
    case Shown::Way::MayBeRefused:
        // refused, or shown right where the race goes the other way: the
        // program either ends by itself soon, or draws on. A refusal once
        // left it spinning in about half the tries, so it is tried 10 times.
        for (int attempt = 1; attempt < 10 && !HasFailure(); ++attempt) {
            SCOPED_TRACE("try " + std::to_string(attempt));
            FrameHooks hooks;
            std::unique_ptr<ProgramRun> tried;
            if (!startRefusedOrShown(&hooks, &tried))
                expectCleanExitOnEscape(*tried);
        }
        if (startRefusedOrShown(&hooks_, &run))
            return;
        pixels = expectSettledPicture(*run, "once settled");
        break;
    case Shown::Way::OnceSettled:
        run = start();
        ASSERT_TRUE(drewAFrame(*run));
        pixels = expectSettledPicture(*run, "once settled");
        break;
    case Shown::Way::FromFrame:
        startAndExpectFirstWholeFrame(&run, shown.frame);
        if (HasFatalFailure())
            return;
        pixels = expectSizes();
        break;
    }
    pressUntil(XK_Return, outlinedTriangle(pixels.width, pixels.height), pixels, "after Enter", *run);
    pressUntil(XK_BackSpace, filledTriangle(pixels.width, pixels.height), pixels, "after Backspace", *run);
    if (GetParam().compositor->resizeWindow) {
        GetParam().compositor->resizeWindow(*desktop_);
        waitUntil([&] { return !(hooks_.framebufferSize() == pixels); }, deadline::frames);
        Size resized = expectSizes(false);
        EXPECT_NE(resized, pixels) << "the window manager did not resize the window";
        expectPicture(filledTriangle(resized.width, resized.height), resized, "after a resize", run.get());
    }
    expectCleanExitOnEscape(*run);
}

// A tap, its press and release read at once, still acts: as a compositor
// may deliver them, or as an X server does after a slow frame (ssh -X).
class DesktopTapTest : public DesktopTest {};
DESKTOP_CHECK(DesktopTapTest, "a tap of Enter, Backspace and Escape, each pressed and released within one frame", {});

TEST_P(DesktopTapTest, KeyTappedWithinOneFrameActs)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    Size pixels = expectSettledPicture(*run, "before the taps");
    tapWithinOneFrame(XK_Return);
    expectPicture(outlinedTriangle(pixels.width, pixels.height), pixels, "after a tap of Enter", run.get());
    tapWithinOneFrame(XK_BackSpace);
    expectPicture(filledTriangle(pixels.width, pixels.height), pixels, "after a tap of Backspace", run.get());
    tapWithinOneFrame(XK_Escape);
    EXPECT_TRUE(endsWithStatus(*run, 0));
    expectNothingPrinted(*run);
}

// The compositor's own request to close the window, as its shortcut or
// command sends it, at whole scales up to 2.
class DesktopCloseTest : public DesktopTest {};
DESKTOP_CHECK(DesktopCloseTest, "the compositor's own close request, ending the program with status 0",
              {.rows = [](const Compositor& compositor) { return bool(compositor.close); },
               .at = [](const Compositor&, double scale) { return scale == std::floor(scale) && scale <= 2; }});

TEST_P(DesktopCloseTest, CompositorsCloseRequestEndsWithStatusZero)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    expectSettledPicture(*run, "before the close request");
    GetParam().compositor->close.make(*desktop_);
    EXPECT_TRUE(endsWithStatus(*run, 0));
    expectNothingPrinted(*run);
}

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
        if (GetParam().compositor->onX11())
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
            GetParam().compositor->close.make(*desktop_);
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
                       if (compositor.close)
                           endings.push_back(Ending::ClosedAndEnded);
                       if (compositor.route)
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
        ASSERT_TRUE(hooks.waitForFrames(10, deadline::frames))
            << "the program drew no 10 frames within " << deadline::frames.count() << " s (" << loadNow()
            << "); standard error: " << run->standardError();
        // libdecor's GTK plugin, where GLFW has it, keeps a Wayland
        // connection of its own, through GDK, which ends the process with
        // its own line if it sees the compositor go first
        const bool gtk = run->hasLoaded(gtkDecorations);
        endSession();
        expectEndedByItself(*run, gtk);
    }
}

// The line of whichever saw the connection go first, the program or GDK in
// libdecor's GTK plugin, which ends the process with 1 after any of its
// lines for a lost Wayland display, as GTK 3 words them; or both lines,
// where each saw it before the other ended the process
const char* const gdkOrProgramLostItLine = "Lost the connection to the Wayland display: [^\n]+"
                                           "|Gdk-Message: [^\n]*: (Lost connection to Wayland compositor\\."
                                           "|Error reading events from display: [^\n]+"
                                           "|Error flushing display: [^\n]+"
                                           "|Error [0-9]+ \\([^\n]*\\) dispatching to Wayland display\\.)";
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
    } else if (GetParam().compositor->onX11()) {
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
        // the connection is gone (Broken pipe), or reset with requests unread;
        // waypipe, where it forwards the connection, can report its side's
        // loss as a protocol error of its own, after libwayland's line
        const std::string lost = "Lost the connection to the Wayland display: ";
        const bool reportedByTheRoute =
            GetParam().compositor->route
            && std::regex_match(error, std::regex("wl_display#1: error [0-9]+: [^\n]*\n" + lost + "Protocol error\n"));
        EXPECT_TRUE(error == lost + "Broken pipe\n" || error == lost + "Connection reset by peer\n" || reportedByTheRoute)
            << error;
    }
    EXPECT_EQ(run.standardOutput(), "");
}

// The session ends while the program starts, as a logout during a
// desktop's autostart ends it: the compositor ended at moments spread over
// the program's start-up, from its start to a little past its first frame
// (as long as that took in a first run here, so that the moments follow
// the machine's pace), a desktop of its own for each. Once the compositor
// has gone, the program ends within 2 s: as a start that failed, where
// there was no window yet, else with status 1 and the line of a lost
// display. GLFW once spun there for good in a third of the tries, inside
// glfwInit, or in glfwTerminate after a window that could not be had.
// GLFW 3.4 may crash inside glfwInit instead, where the compositor goes in
// the middle of it, which the program cannot prevent.
class DesktopStartEndingTest : public DesktopTest {
protected:
    // From the program's start to its first frame, here and now.
    std::chrono::milliseconds startUp()
    {
        FrameHooks hooks;
        const auto started = std::chrono::steady_clock::now();
        std::unique_ptr<ProgramRun> run = start({}, &hooks);
        if (!waitUntil([&] { return hooks.frames() >= 1; }, deadline::frames, 1ms))
            ADD_FAILURE() << "no frame came within " << deadline::frames.count() << " s (" << loadNow()
                          << "); standard error: " << run->standardError();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }
};
DESKTOP_CHECK(DesktopStartEndingTest,
              "the session ending as the program starts: the compositor ended at moments spread over its start-up, "
              "to a little past its first frame",
              {.optIn = true, .onWaylandFromGlfw34 = true});

TEST_P(DesktopStartEndingTest, SessionEndingAsTheProgramStartsEndsIt)
{
    const int tries = 16;
    const auto startUp = this->startUp();
    const bool glfw34 = glfwVersionIn(glfwDir_).rfind("3.4.", 0) == 0;
    for (int attempt = 0; attempt < tries && !HasFailure(); ++attempt) {
        const auto moment = startUp * 5 / 4 * attempt / (tries - 1);
        SCOPED_TRACE("the compositor ended " + std::to_string(moment.count()) + " ms after the program started, "
                     "whose first frame came after " + std::to_string(startUp.count()) + " ms in a first run");
        restartDesktop();
        FrameHooks hooks;
        const auto started = std::chrono::steady_clock::now();
        std::unique_ptr<ProgramRun> run = start({}, &hooks);
        std::this_thread::sleep_until(started + moment);
        desktop_->kill(SIGTERM);
        std::optional<int> status = run->waitForExit(2s);
        const std::string error = run->standardError();
        ASSERT_TRUE(status) << "the program still runs 2 s after its compositor ended; standard error: " << error;
        if (status == 255) {
            EXPECT_EQ(run->standardOutput(), "Failed to create GLFW window\n") << error;
        } else if (glfw34 && crashedInGlfwInit(*status, error)) {
            // GLFW 3.4's own crash
        } else {
            EXPECT_EQ(status, 1) << error;
            EXPECT_TRUE(std::regex_search(error, std::regex(std::string("(") + gdkOrProgramLostItLine + ")\n$")))
                << error;
            EXPECT_EQ(run->standardOutput(), "");
        }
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
// watch, which asks 20 times a second, ends the program within a second,
// every try of four.
TEST_P(DesktopWatchTest, ConnectionGLFWSpinsOnEndsItWithinASecond)
{
    for (int attempt = 1; attempt <= 4 && !HasFailure(); ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt) + " of 4");
        FrameHooks hooks;
        hooks.endConnectionAfter(5);
        std::unique_ptr<ProgramRun> run = start({}, &hooks);
        ASSERT_TRUE(hooks.waitForFrames(5, deadline::frames))
            << "the program drew no 5 frames (" << loadNow() << "); standard error: " << run->standardError();
        std::optional<int> status = run->waitForExit(1s);
        ASSERT_TRUE(status) << "the program still runs 1 s after its connection ended";
        EXPECT_EQ(status, 1);
        EXPECT_EQ(run->standardError(), "Lost the connection to the Wayland display: Broken pipe\n");
        EXPECT_EQ(run->standardOutput(), "");
    }
}

// Held still for a second, the program spends next to nothing on a CPU:
// the watch sleeps between its looks, as a watch that yields instead would
// not (nearly a whole core). Asked to close then, it ends within a second.
TEST_P(DesktopWatchTest, HeldStillItSpendsNoTimeOnACpuAndClosesAtOnce)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    ASSERT_TRUE(hooks_.holdAfterTheNextFrame()) << "the program stopped drawing";
    const auto before = run->cpuTime();
    std::this_thread::sleep_for(1s);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(run->cpuTime() - before);
    EXPECT_LT(spent, 50ms) << "the program spent " << spent.count() << " ms on a CPU in the second it was held still";
    hooks_.closeAfter(hooks_.frames() + 1);
    hooks_.release();
    ASSERT_TRUE(hooks_.waitForFrames(1)) << "the program stopped drawing";
    std::optional<int> status = run->waitForExit(1s);
    EXPECT_TRUE(status) << "the program still runs 1 s after its window closed";
    EXPECT_EQ(status.value_or(-1), 0);
    expectNothingPrinted(*run);
}

// The window closes, and the compositor freezes before it answers the
// program's last question, whether the display went: it is given a second,
// and the program ends with 0 as the close came first.
TEST_P(DesktopWatchTest, FrozenCompositorHoldsItsEndASecondAtMost)
{
    hooks_.closeAfter(10);
    hooks_.holdAfter(10);
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(hooks_.waitUntilHeld()) << "frame 10 never came; standard error: " << run->standardError();
    desktop_->freeze();
    hooks_.release();
    std::optional<int> status = run->waitForExit(3s);
    desktop_->thaw();
    ASSERT_TRUE(status) << "the program still waits on the frozen compositor 3 s after its window closed";
    EXPECT_EQ(status, 0);
    expectNothingPrinted(*run);
}

// The desktop changing under the window, as its user changes it: the
// output's scale at run time, full screen and back, as each row has them.
// After each change the framebuffer is the window's size in units times
// the output's scale, and the output shows the whole picture at that size.
class DesktopChangesTest : public DesktopTest {};
DESKTOP_CHECK(DesktopChangesTest, "the desktop changing under the window, as its user changes it",
              {.rows = [](const Compositor& compositor) { return !compositor.changes.empty(); },
               .at = [](const Compositor& compositor, double scale) { return scale == compositor.changesFrom; },
               .listsChanges = true});

TEST_P(DesktopChangesTest, PictureFollowsTheDesktop)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    expectSettledPicture(*run, "before the changes");
    double scale = GetParam().scale;
    for (const Change& change : GetParam().compositor->changes) {
        SCOPED_TRACE(change.what);
        const Size before = hooks_.framebufferSize();
        change.make(*desktop_);
        if (change.scale != 0)
            scale = change.scale;
        Size pixels = before;
        waitUntil(
            [&] {
                pixels = framebufferOf(hooks_.windowSize(), scale);
                return hooks_.framebufferSize() == pixels && !(pixels == before);
            },
            deadline::frames);
        ASSERT_NE(hooks_.framebufferSize(), before) << "the window did not change";
        EXPECT_EQ(hooks_.framebufferSize(), pixels) << "the framebuffer at scale " << scale;
        expectPicture(filledTriangle(pixels.width, pixels.height), pixels, ("after " + change.what).c_str(),
                      run.get());
    }
    expectCleanExitOnEscape(*run);
}

// A maximized window at a fractional scale, on a compositor that shows
// such scales 1:1: its size in screen units is the compositor's, often
// odd, and its buffer must be that times the scale, as GLFW makes it.
class DesktopMaximizedTest : public DesktopTest {};
DESKTOP_CHECK(DesktopMaximizedTest, "a maximized window's buffer at fractional scales",
              {.rows = [](const Compositor& compositor) { return bool(compositor.maximize); },
               .at = [](const Compositor&, double scale) { return scale != std::floor(scale); }});

TEST_P(DesktopMaximizedTest, BufferIsTheWindowTimesTheScale)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    expectSizes();
    GetParam().compositor->maximize(*desktop_);
    waitUntil([&] { return !(hooks_.windowSize() == Size{800, 600}); }, deadline::frames);
    ASSERT_TRUE(hooks_.waitForFrames(10)) << "the program stopped drawing";
    const Size units = hooks_.windowSize();
    ASSERT_NE(units, (Size{800, 600})) << "the window was not maximized";
    const double scale = GetParam().scale;
    EXPECT_EQ(hooks_.framebufferSize(), framebufferOf(units, scale))
        << "the framebuffer of a window of " << units << " units at scale " << scale << ", GLFW "
        << glfwVersionIn(glfwDir_);
    expectCleanExitOnEscape(*run);
}

// A row whose program picks another GL driver than llvmpipe draws with
// that driver, and not with llvmpipe, to which Mesa falls back unsaid
// where the driver cannot be had.
class DesktopDriverTest : public DesktopTest {};
DESKTOP_CHECK(DesktopDriverTest, "the program drawing with the row's GL driver",
              {.rows = [](const Compositor& compositor) { return bool(compositor.driver); }});

TEST_P(DesktopDriverTest, ProgramDrawsWithTheRowsDriver)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    const Driver& driver = GetParam().compositor->driver;
    EXPECT_TRUE(run->hasLoaded(driver.library)) << driver.name << ": " << driver.library << " is not loaded";
    expectSettledPicture(*run, "drawn by the row's driver");
    expectCleanExitOnEscape(*run);
}

// A user whose locale is not UTF-8, as Latin-1: xkbcommon would complain
// on standard error that the locale's compose file is not UTF-8. What the
// tests start runs in a locale of the tests' own, as it runs without the
// session's variables, so a clean run still prints nothing.
class DesktopInALatin1LocaleTest : public DesktopTest {
protected:
    void SetUp() override
    {
        setenv("LANG", "en_US.ISO-8859-1", 1);
        setenv("LC_ALL", "en_US.ISO-8859-1", 1);
        DesktopTest::SetUp();
    }
};
DESKTOP_CHECK(DesktopInALatin1LocaleTest, "a Latin-1 locale, in which nothing is printed", {.optIn = true});

TEST_P(DesktopInALatin1LocaleTest, ProgramPrintsNothing)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    expectSettledPicture(*run, "in a Latin-1 locale");
    expectCleanExitOnEscape(*run);
}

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
        EXPECT_EQ(user.waitForWindow(windowTitle, 0ms), None) << "the window opened on the X display";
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
    const int clientsBefore = desktop_->clientsConnected();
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
    options.argv = {PROJECT_DIR "/tools/run"};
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

// A row's later versions are picked as dpkg orders versions: a beta comes
// before its release, and a package's epoch orders its own releases only.
TEST(DesktopTable, VersionsCompareAsDpkgDoes)
{
    const struct {
        const char* installed;
        const char* since;
        bool atLeast;
    } cases[] = {{"50.1-2", "50", true},       {"50~beta-1", "50", false}, {"6.3.6-1", "6.10", false},
                 {"4:6.3.6-1", "6.10", false}, {"1:50.0-1", "50", true},   {"", "1", false}};
    for (const auto& entry : cases)
        EXPECT_EQ(Version(entry.installed).atLeast(entry.since), entry.atLeast)
            << entry.installed << " against " << entry.since;
}

// The lines of a Markdown table of the docs that begins with this header
// line; none where there is no such table.
std::vector<std::string> tableInDocs(const std::string& docs, const std::string& header)
{
    std::vector<std::string> lines;
    std::istringstream read(docs);
    bool in = false;
    for (std::string line; std::getline(read, line);) {
        in = in ? line.rfind("|", 0) == 0 : line == header;
        if (in)
            lines.push_back(line);
    }
    return lines;
}

// The docs show the table as it is, and which rows take which checks;
// where they do not, the lines that differ.
TEST(DesktopTable, DocsShowTheTableAsItIs)
{
    std::ifstream file(std::string(PROJECT_DIR) + "/docs/desktops.md");
    std::ostringstream read;
    read << file.rdbuf();
    const std::string docs = read.str();
    for (const std::string& table : {describeDesktops(), describeChecks()}) {
        std::vector<std::string> lines;
        std::istringstream split(table);
        for (std::string line; std::getline(split, line);)
            lines.push_back(line);
        const std::vector<std::string> shown = tableInDocs(docs, lines.front());
        std::string diff;
        for (const std::string& line : shown)
            if (std::find(lines.begin(), lines.end(), line) == lines.end())
                diff += "- " + line + "\n";
        for (const std::string& line : lines)
            if (std::find(shown.begin(), shown.end(), line) == shown.end())
                diff += "+ " + line + "\n";
        if (diff.empty() && shown != lines)
            diff = "the same lines, in another order\n";
        EXPECT_TRUE(diff.empty()) << "docs/desktops.md does not show the table as it is (- as shown, + as it is); "
                                     "build/test/tests/desktop_test --table prints it:\n"
                                  << diff;
    }
}

// A row that takes part in a check names a check that rows opt into.
TEST(DesktopTable, RowsTakePartInChecksThatExist)
{
    for (const Compositor& compositor : desktops())
        for (const std::string& name : compositor.takesPartIn)
            EXPECT_TRUE(std::any_of(checks().begin(), checks().end(),
                                    [&](const Check& check) { return check.name == name && check.takes.optIn; }))
                << compositor.name << " takes part in " << name << ", which is no check that rows opt into";
}

// Each row names the first Debian release it runs on.
TEST(DesktopTable, RowsNameTheirFirstRelease)
{
    for (const Compositor& compositor : desktops())
        EXPECT_GE(compositor.fromDebian, 12) << compositor.name << " names no first Debian release";
}

}  // namespace

// Every row of every check, at its scale and ending, as the tests' names end.
std::vector<DesktopAtScale> everyRowOfEveryCheck()
{
    std::vector<DesktopAtScale> rows;
    for (const Check& check : checks()) {
        const std::vector<DesktopAtScale> taken = check.rows();
        rows.insert(rows.end(), taken.begin(), taken.end());
    }
    return rows;
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--table") {
        std::cout << describeDesktops() << "\n" << describeChecks();
        return 0;
    }
    // the packages of the rows of the tests here whose names the regex
    // finds, as ctest's --tests-regex finds them
    if (argc >= 2 && std::string(argv[1]) == "--packages") {
        const std::regex wanted(argc == 3 ? argv[2] : "");
        int none = 1;
        ::testing::InitGoogleTest(&none, argv);
        const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
        std::set<std::string> packages;
        for (int i = 0; i < tests.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *tests.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
                if (!std::regex_search(name, wanted))
                    continue;
                for (const DesktopAtScale& row : everyRowOfEveryCheck()) {
                    const std::string end = "/" + rowName(row);
                    if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
                        packages.insert(row.compositor->packages.begin(), row.compositor->packages.end());
                }
            }
        }
        for (const std::string& package : packages)
            std::cout << package << " ";
        std::cout << "\n";
        return 0;
    }
    // a regex for the rows of the X11 desktops
    if (argc == 2 && std::string(argv[1]) == "--x11-rows") {
        std::string rows;
        for (const Compositor& compositor : desktops())
            if (compositor.kind == Kind::X11WindowManager)
                rows += (rows.empty() ? "" : "|") + std::string(compositor.name);
        std::cout << "/(" << rows << ")AtScale\n";
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
