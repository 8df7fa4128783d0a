// The desktop changing under the window on each desktop of the table, as
// its user changes it: the output's scale at run time, full screen and
// back, another output; and a maximized window's buffer at fractional
// scales.
//
// Faults these checks exist for, tried when they change: the viewport from
// the window's size, not the framebuffer's; the viewport refreshed on
// window-size events only (a scale change leaves a quarter of the picture);
// GLFW 3.4's buffer a pixel short (GLFW issue 2713), expected as it is.
#include <cmath>

#include "desktop_fixture.h"
#include "glfw_under_test.h"

namespace {

// After each change the framebuffer is the window's size in units times
// the output's scale, and the output shows the whole picture at that
// size, in a frame the program drew at it; where the change takes an
// output away, GLFW lists one fewer.
class DesktopChangesTest : public DesktopTest {};
DESKTOP_CHECK(DesktopChangesTest, "the desktop changing under the window, as its user changes it",
              {.at = [](const Compositor& compositor, double scale) { return scale == compositor.changesFrom; },
               .needs = {Ability::Change},
               .listsChanges = true});

TEST_P(DesktopChangesTest, PictureFollowsTheDesktop)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    expectSettledPicture(*run, "before the changes");
    double scale = GetParam().scale;
    for (const Change& change : row().changes) {
        SCOPED_TRACE(change.what);
        const Size before = hooks_.framebufferSize();
        change.make(*desktop_);
        if (change.scale != 0)
            scale = change.scale;
        Size pixels = before;
        waitUntil(
            [&] {
                pixels = framebufferOf(hooks_.windowSize(), scale);
                return (hooks_.framebufferSize() == pixels && !(pixels == before)) || run->hasEnded();
            },
            deadline::frames);
        ASSERT_NE(hooks_.framebufferSize(), before) << "the window did not change within " << deadline::frames.count()
                                                    << " s: " << run->state();
        EXPECT_EQ(hooks_.framebufferSize(), pixels) << "the framebuffer at scale " << scale;
        if (change.monitors != 0) {
            EXPECT_TRUE(waitUntil([&] { return hooks_.monitors() == change.monitors; }, deadline::frames))
                << "GLFW lists " << hooks_.monitors() << " monitors, not " << change.monitors;
        }
        expectFrameDrawnAt(*run, pixels, filledTriangle(pixels.width, pixels.height), "after " + change.what);
    }
    expectCleanExitOnEscape(*run);
}

// A maximized window at a fractional scale, on a compositor that shows
// such scales 1:1: its size in screen units is the compositor's, often
// odd, and its buffer must be that times the scale, as GLFW makes it.
class DesktopMaximizedTest : public DesktopTest {};
DESKTOP_CHECK(DesktopMaximizedTest, "a maximized window's buffer at fractional scales",
              {.at = [](const Compositor&, double scale) { return scale != std::floor(scale); },
               .needs = {Ability::Maximize}});

TEST_P(DesktopMaximizedTest, BufferIsTheWindowTimesTheScale)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(drewAFrame(*run));
    expectSizes(*run);
    row().maximize(*desktop_);
    waitUntil([&] { return !(hooks_.windowSize() == Size{800, 600}) || run->hasEnded(); }, deadline::frames);
    ASSERT_TRUE(drew(*run, 10));
    const Size units = hooks_.windowSize();
    ASSERT_NE(units, (Size{800, 600})) << "the window was not maximized within " << deadline::frames.count() << " s";
    const double scale = GetParam().scale;
    EXPECT_EQ(hooks_.framebufferSize(), framebufferOf(units, scale))
        << "the framebuffer of a window of " << units << " units at scale " << scale << ", GLFW "
        << glfwVersionIn(glfwDir_);
    expectCleanExitOnEscape(*run);
}

}  // namespace
