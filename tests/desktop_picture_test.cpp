// The picture and the keys on each desktop of the table: the first whole
// frame, Enter, Backspace, a tap of each, a resize where the row has one,
// and the desktop's own close request.
//
// Faults these checks exist for, tried when they change: the viewport from
// the window's size, not the framebuffer's (a quarter of the picture at
// scale 2); sticky keys off (a tap lost); the keys' actions swapped; the
// close request ignored.
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>

#include "desktop_fixture.h"
#include "program_test.h"

namespace {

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
    case Shown::Way::ScaledUp:
        // frame 1 as it is shown, then a frame drawn at the scale
        hooks_.holdAfter(1);
        run = start();
        ASSERT_TRUE(hooks_.waitUntilHeld()) << "frame 1 never came: " << run->state();
        EXPECT_EQ(hooks_.drawnSize(), hooks_.windowSize()) << "frame 1, which the row's table says is drawn at scale 1";
        pixels = shownSize();
        expectPicture(filledTriangle(pixels.width, pixels.height), pixels, "frame 1, scaled up", run.get());
        hooks_.release();
        pixels = expectSettledPicture(*run, "drawn at the scale");
        break;
    case Shown::Way::FromFrame:
        startAndExpectFirstWholeFrame(&run, shown.frame);
        if (HasFatalFailure())
            return;
        pixels = expectSizes(*run);
        break;
    }
    pressUntil(XK_Return, outlinedTriangle(pixels.width, pixels.height), pixels, "after Enter", *run);
    pressUntil(XK_BackSpace, filledTriangle(pixels.width, pixels.height), pixels, "after Backspace", *run);
    if (row().can(Ability::ResizeWindow)) {
        row().resizeWindow(*desktop_);
        waitUntil([&] { return !(hooks_.framebufferSize() == pixels) || run->hasEnded(); }, deadline::frames);
        Size resized = expectSizes(*run, false);
        EXPECT_NE(resized, pixels) << "the window manager did not resize the window";
        expectFrameDrawnAt(*run, resized, filledTriangle(resized.width, resized.height), "after a resize");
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
// command sends it, at whole scales up to 2. Its tools pick the window as
// its user does, the focused one, or by its process, never by its title,
// which the title check checks apart.
class DesktopCloseTest : public DesktopTest {};
DESKTOP_CHECK(DesktopCloseTest, "the compositor's own close request, ending the program with status 0",
              {.at = [](const Compositor&, double scale) { return scale == std::floor(scale) && scale <= 2; },
               .needs = {Ability::Close}});

TEST_P(DesktopCloseTest, CompositorsCloseRequestEndsWithStatusZero)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    expectSettledPicture(*run, "before the close request");
    try {
        row().close.make(*desktop_);
    } catch (const std::exception& e) {
        FAIL() << row().close.what << ", sent to the program's window, failed: " << e.what();
    }
    EXPECT_TRUE(endsWithStatus(*run, 0)) << "after " << row().close.what << ", sent to the program's window";
    expectNothingPrinted(*run);
}

// The window is listed once, by its title, as the desktop's task bar or
// its own tools list its windows: the program titles it Brambleview.
class DesktopTitleTest : public DesktopTest {};
DESKTOP_CHECK(DesktopTitleTest, "the window listed once, titled Brambleview", {.needs = {Ability::ListWindows}});

TEST_P(DesktopTitleTest, ListedOnceByItsTitle)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drew(*run, 3));
    std::vector<std::string> listed;
    const auto titled = [&] { return std::count(listed.begin(), listed.end(), windowTitle); };
    waitUntil([&] { return (listed = row().listWindows(*desktop_), titled() == 1) || run->hasEnded(); },
              deadline::frames, 100ms);
    std::string shown;
    for (const std::string& title : listed)
        shown += " \"" + title + "\"";
    EXPECT_EQ(titled(), 1) << "windows titled " << windowTitle << " among those the desktop lists:"
                           << (shown.empty() ? " none" : shown);
    expectCleanExitOnEscape(*run);
}

}  // namespace
