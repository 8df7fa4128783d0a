// The fixture of the checks of the table of desktops, and the waits and
// probes every check shares.
#include "desktop_fixture.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include "glfw_under_test.h"
#include "png_image.h"
#include "program_test.h"
#include "test_environment.h"

using namespace std::chrono_literals;

const char* const gdkOrProgramLostItLine = "Lost the connection to the Wayland display: [^\n]+"
                                           "|Gdk-Message: [^\n]*: (Lost connection to Wayland compositor\\."
                                           "|Error reading events from display: [^\n]+"
                                           "|Error flushing display: [^\n]+"
                                           "|Error [0-9]+ \\([^\n]*\\) dispatching to Wayland display\\.)";

bool lostTheConnection(const std::string& standardError)
{
    const std::string lost = "Lost the connection to the Wayland display: ";
    return standardError == lost + "Broken pipe\n" || standardError == lost + "Connection reset by peer\n";
}

namespace {

struct Bounds {
    int left, top, width, height;
};

// The window's content on the output: the box around the largest stretch
// of pixels in the background's colour, each beside another. A picture of
// the window elsewhere, as a pager or a task bar shows one, is a stretch
// of its own.
Bounds findBackground(const Image& shot)
{
    const Rgb background = backgroundColour();
    std::vector<char> seen(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height), 0);
    auto index = [&](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) + x; };
    Bounds largest = {0, 0, 0, 0};
    long largestPixels = 0;
    std::vector<std::pair<int, int>> next;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            if (seen[index(x, y)] || !matches(shot.at(x, y), background))
                continue;
            int left = x, top = y, right = x, bottom = y;
            long pixels = 0;
            seen[index(x, y)] = 1;
            next.assign(1, {x, y});
            while (!next.empty()) {
                const auto [px, py] = next.back();
                next.pop_back();
                ++pixels;
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
                for (const auto& [nx, ny] : {std::pair{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}}) {
                    if (nx < 0 || ny < 0 || nx >= shot.width || ny >= shot.height || seen[index(nx, ny)]
                        || !matches(shot.at(nx, ny), background))
                        continue;
                    seen[index(nx, ny)] = 1;
                    next.push_back({nx, ny});
                }
            }
            if (pixels > largestPixels) {
                largestPixels = pixels;
                largest = {left, top, right - left + 1, bottom - top + 1};
            }
        }
    return largest;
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

}  // namespace

void DesktopTest::SetUp()
{
    std::string reason;
    std::optional<std::string> dir = row().onX11() ? glfwUnderTest() : glfwWithWayland(&reason);
    if (!dir)
        GTEST_SKIP() << reason;
    glfwDir_ = *dir;
    desktop_ = Desktop::start(row(), GetParam().scale, desktopOptions_);
}

void DesktopTest::TearDown()
{
    if (HasFailure() && desktop_)
        std::cerr << desktop_->compositor().name << "'s log:\n" << desktop_->log() << "\n";
}

const Scale& DesktopTest::expectation() const
{
    return expectationAt(row(), GetParam().scale, desktop_->session().version);
}

std::unique_ptr<ProgramRun> DesktopTest::start(ProgramOptions options, FrameHooks* hooks)
{
    if (options.env.empty())
        options.env = desktop_->clientEnvironment();
    if (!glfwDir_.empty())
        options.env["LD_LIBRARY_PATH"] = glfwDir_;
    FrameHooks& its = hooks != nullptr ? *hooks : hooks_;
    its.addTo(&options);
    auto run = std::make_unique<ProgramRun>(options);
    its.follow(*run);
    desktop_->runs(run->pid());
    return run;
}

void DesktopTest::restartDesktop()
{
    desktop_.reset();
    desktop_ = Desktop::start(row(), GetParam().scale, desktopOptions_);
}

::testing::AssertionResult DesktopTest::drew(ProgramRun& run, long frames, FrameHooks* hooks)
{
    FrameHooks& its = hooks != nullptr ? *hooks : hooks_;
    const long before = its.frames();
    if (its.waitForFrames(frames, deadline::frames) || refusedSince(run))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the program drew " << its.frames() - before << " of " << frames
                                         << " frames within " << deadline::frames.count() << " s: " << run.state();
}

void DesktopTest::expectPicture(const std::vector<Probe>& probes, Size pixels, const std::string& what,
                                ProgramRun* program, std::chrono::seconds timeout, pid_t showing)
{
    std::string report = "no screenshot came";
    Image shot;
    bool shown = false, ended = false;
    waitUntil(
        [&] {
            if (program != nullptr && program->hasEnded()) {
                report = "the program has ended: " + program->state();
                ended = true;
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
    if (shown || (ended && refusedSince(*program)))
        return;
    std::string saved = std::filesystem::absolute(rowName(GetParam()) + " " + what + ".png").string();
    saved = writePng(saved, shot) ? pathOnHost(saved) : "(not saved)";
    ADD_FAILURE() << what << ": " << report << " (waited " << timeout.count() << " s for the output to show "
                  << pixels << " pixels of the picture; " << loadNow() << ")"
                  << "\nthe output as last seen: " << saved;
}

bool DesktopTest::expectFrameDrawnAt(ProgramRun& run, Size pixels, const std::vector<Probe>& probes,
                                     const std::string& what)
{
    // the first frame seen with GLFW's framebuffer at the size, and the
    // frames dropped by then, after which two more must reach the compositor
    long sizedAt = 0, droppedThen = 0;
    const bool drawn = waitUntil(
        [&] {
            if (run.hasEnded())
                return true;
            if (!(hooks_.framebufferSize() == pixels)) {
                sizedAt = 0;
                return false;
            }
            if (sizedAt == 0) {
                sizedAt = hooks_.frames();
                droppedThen = hooks_.framesDropped();
            }
            return hooks_.frames() - sizedAt - (hooks_.framesDropped() - droppedThen) >= 3;
        },
        deadline::frames, 1ms);
    if (run.hasEnded() && refusedSince(run))
        return false;
    if (run.hasEnded() || !drawn) {
        ADD_FAILURE() << what << ": the program drew no three frames at " << pixels << " pixels within "
                      << deadline::frames.count() << " s; its framebuffer is " << hooks_.framebufferSize()
                      << ", and " << run.state();
        return false;
    }
    expectPicture(probes, pixels, what, &run);
    EXPECT_EQ(hooks_.framebufferSize(), pixels) << what << ": the framebuffer changed as the picture was judged";
    return true;
}

void DesktopTest::tapWithinOneFrame(KeySym key)
{
    ASSERT_TRUE(hooks_.holdAfterTheNextFrame()) << "the program stopped drawing";
    const long held = hooks_.frames();
    desktop_->pressKey(key);
    desktop_->releaseKey(key);
    std::this_thread::sleep_for(100ms);  // for the compositor to pass both on
    EXPECT_EQ(hooks_.frames(), held) << "the program drew on while it was to be held";
    hooks_.release();
}

void DesktopTest::pressUntil(KeySym key, const std::vector<Probe>& probes, Size pixels, const char* what,
                             ProgramRun& program)
{
    desktop_->pressKey(key);
    expectPicture(probes, pixels, what, &program);
    desktop_->releaseKey(key);
}

Size DesktopTest::shownSize(bool ownSize)
{
    Size units = hooks_.windowSize();
    if (ownSize && row().placement == Placement::OwnSize) {
        EXPECT_EQ(units, (Size{800, 600})) << "the window in screen units";
    }
    if (ownSize && row().placement == Placement::FillsOutput) {
        const Session& session = desktop_->session();
        EXPECT_EQ(units, (Size{session.outputWidth, session.outputHeight})) << "the window in screen units";
    }
    if (ownSize && row().placement == Placement::Maximized) {
        EXPECT_EQ(units.width, desktop_->session().outputWidth) << "the window's width in screen units";
    }
    return {desktop_->pixels(units.width), desktop_->pixels(units.height)};
}

// Rounded half away from zero, as the fractional-scale protocol has a
// buffer sized. GLFW 3.4 truncates instead (GLFW issue 2713), a pixel
// short wherever the fraction is .5 or more, and the compositor then
// resamples it; GLFW 3.5 rounds. Each is expected as it is, so that a row
// turns red when 3.4's fix arrives.
Size DesktopTest::framebufferOf(Size units, double scale) const
{
    if (glfwVersionIn(glfwDir_).rfind("3.4.", 0) == 0)
        return {static_cast<int>(units.width * scale), static_cast<int>(units.height * scale)};
    return {static_cast<int>(std::lround(units.width * scale)), static_cast<int>(std::lround(units.height * scale))};
}

// Until the window is on an output, a GLFW may not know its scale yet, and
// the compositor scales the first frames up.
Size DesktopTest::expectSizes(ProgramRun& run, bool ownSize)
{
    EXPECT_TRUE(drew(run, 10));
    // on X11 the scale is Xft.dpi's, which GLFW reports
    if (row().onX11()) {
        EXPECT_EQ(hooks_.contentScale(), GetParam().scale) << "the window's content scale";
    }
    Size shown = shownSize(ownSize);
    EXPECT_EQ(hooks_.framebufferSize(), shown) << "the framebuffer in pixels";
    return shown;
}

Size DesktopTest::expectSettledPicture(ProgramRun& run, const char* what)
{
    Size pixels = expectSizes(run);
    expectFrameDrawnAt(run, pixels, filledTriangle(pixels.width, pixels.height), what);
    return pixels;
}

void DesktopTest::expectNothingPrinted(ProgramRun& run)
{
    EXPECT_EQ(run.standardOutput(), "");
    EXPECT_EQ(run.standardError(), "");
}

void DesktopTest::expectCleanExitOnEscape(ProgramRun& run, const std::string& alsoSaid)
{
    if (refusedSince(run))
        return;
    desktop_->pressKey(XK_Escape);
    const std::optional<int> status = run.waitForExit(deadline::programEnds);
    desktop_->releaseKey(XK_Escape);
    if (refusedSince(run))
        return;
    EXPECT_EQ(status, 0) << "with Escape held down for up to " << deadline::programEnds.count() << " s, "
                         << run.state();
    EXPECT_EQ(run.standardOutput(), "");
    EXPECT_EQ(run.standardError(), alsoSaid);
}

// The program ended by itself, with status 1, after libwayland's line that
// gives the compositor's reason, and its own. libdecor's GTK plugin, which
// GLFW prefers where it is installed, has GTK take libwayland's lines into
// its own log, which shows none. Where the program wrote to the connection
// after the compositor had closed it with requests unread, the kernel
// reports the connection reset, and libwayland never reads the
// compositor's error: the program then ends the same way, with that reason.
void DesktopTest::expectRefused(ProgramRun& run, bool gtk, const std::string& reason)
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

// After 5 frames at the window's scaled size, the commit that a compositor
// refuses, on a buffer of the old size, is mostly behind it.
bool DesktopTest::startRefusedOrShown(FrameHooks* hooks, std::unique_ptr<ProgramRun>* run)
{
    *run = start({}, hooks);
    const Size scaled = {desktop_->pixels(800), desktop_->pixels(600)};
    long scaledFrom = 0;
    waitUntil(
        [&] {
            if (scaledFrom == 0 && hooks->framebufferSize() == scaled)
                scaledFrom = hooks->frames();
            return (*run)->hasEnded() || (scaledFrom > 0 && hooks->frames() >= scaledFrom + 5);
        },
        deadline::frames, 5ms);
    if (!(*run)->hasEnded())
        return false;
    expectRefused(**run, (*run)->hasLoaded(gtkDecorations), expectation().shown.refusal);
    return true;
}

// A refusal can still come after the window was judged shown, as under
// load, where GLFW's commit on the old buffer reaches the compositor late:
// then it is the refusal the row expects, and no red.
bool DesktopTest::refusedSince(ProgramRun& run)
{
    if (expectation().shown.way != Shown::Way::MayBeRefused || !run.hasEnded() || run.waitForExit(0ms) != 1)
        return false;
    expectRefused(run, false, expectation().shown.refusal);
    return true;
}

// Where the frames before it are drawn unscaled (Mesa sizes the drawable
// only at a swap), the first whole frame is the first drawn after a swap
// at which GLFW had the scaled size: frame 2 where the scale came before
// frame 1's swap, as it mostly does, and later where it came later, as
// under load. A frame that GLFW dropped never reached the output, nor had
// Mesa size the drawable anew: the one shown is the next it hands over.
// The frame judged is drawn for the window's scaled size, which a frame
// drawn at scale 1 and shown scaled up is not. The hold is asked for
// before the program starts.
void DesktopTest::startAndExpectFirstWholeFrame(std::unique_ptr<ProgramRun>* started, long firstFrame)
{
    long held = std::max(firstFrame - 1, 1L);
    hooks_.holdAfter(held);
    *started = start();
    ProgramRun& run = **started;
    ASSERT_TRUE(hooks_.waitUntilHeld()) << "frame " << held << " never came: " << run.state();
    if (firstFrame > 1) {
        while (!(hooks_.framebufferSize() == shownSize() && !hooks_.lastFrameDropped()) && held < firstFrame + 10)
            ASSERT_NO_FATAL_FAILURE(holdOneFrameMore(&held, run));
        ASSERT_NO_FATAL_FAILURE(holdOneFrameMore(&held, run));
    }
    int skipped = 0;
    for (; hooks_.lastFrameDropped() && skipped < 10; ++skipped)
        ASSERT_NO_FATAL_FAILURE(holdOneFrameMore(&held, run));
    ASSERT_FALSE(hooks_.lastFrameDropped()) << "GLFW dropped frames " << held - 10 << " to " << held;
    EXPECT_LE(skipped, hooks_.framesDropped()) << "frames passed over that GLFW did not drop";
    Size shown = shownSize();
    const std::string frame = "frame " + std::to_string(held);
    EXPECT_EQ(hooks_.drawnSize(), shown)
        << frame << " was drawn for another size than the window's on the output: where a row's first frame is "
                    "drawn at scale 1 and shown scaled up, its table says so (scaledUp())";
    expectPicture(filledTriangle(shown.width, shown.height), shown, frame, &run);
    hooks_.release();
}

void DesktopTest::holdOneFrameMore(long* held, ProgramRun& run)
{
    hooks_.holdAfter(++*held);
    ASSERT_TRUE(hooks_.waitUntilHeld()) << "the program stopped drawing after frame " << *held - 1 << ": "
                                        << run.state();
}
