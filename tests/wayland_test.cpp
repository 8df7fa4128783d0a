// The same executable on a Wayland compositor, linked at run time against
// a GLFW with Wayland, at output scales 1 and 2. A preloaded library sets
// the close flag after a number of frames, through GLFW's own call.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "program_test.h"
#include "weston.h"

using namespace std::chrono_literals;

namespace {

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

class WaylandTest : public ::testing::TestWithParam<int> {};

TEST_P(WaylandTest, ShowsTheTriangleAndEndsWithStatusZero)
{
    std::string reason;
    const std::optional<std::string> glfwDir = glfwWithWayland(&reason);
    if (!glfwDir)
        GTEST_SKIP() << reason;
    const int scale = GetParam();
    const int width = 800 * scale, height = 600 * scale;
    Weston weston(scale);

    FrameHooks hooks;
    hooks.closeAfter(300);
    ProgramOptions options;
    options.env = {{"XDG_RUNTIME_DIR", weston.runtimeDir()}, {"WAYLAND_DISPLAY", weston.socket()}};
    if (!glfwDir->empty())
        options.env["LD_LIBRARY_PATH"] = *glfwDir;
    hooks.addTo(&options);
    ProgramRun run(options);

    // the compositor shows the window wherever its shell placed it
    std::string report = "no screenshot came";
    bool shown = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         !shown && !run.waitForExit(0ms) && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(100ms)) {
        Image shot = weston.screenshot();
        if (shot.pixels.empty())
            continue;
        Bounds window = findBackground(shot);
        if (window.width != width || window.height != height) {
            report = "the window's content is " + std::to_string(window.width) + " x "
                     + std::to_string(window.height) + " pixels on the output";
            continue;
        }
        shown = checkProbes(crop(shot, window.left, window.top, width, height),
                            filledTriangle(width, height), &report);
    }
    EXPECT_TRUE(shown) << report;

    EXPECT_TRUE(endsWithStatus(run, 0, 60s));
    EXPECT_EQ(run.standardOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Scale" + std::to_string(info.param);
                         });

}  // namespace
