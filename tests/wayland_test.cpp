// The same executable on a Wayland compositor, linked at run time against
// a GLFW with Wayland, at output scales 1 and 2. A preloaded library sets
// the close flag after a number of frames, through GLFW's own call.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "picture.h"
#include "program_run.h"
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

// The GLFW to run the program against: the one under test when the test
// command names one, which has X11 and Wayland in one library, else
// Debian's Wayland build; empty with the reason when there is none.
std::string glfwWaylandDir(std::string* reason)
{
    if (!glfwUnderTest().empty())
        return glfwUnderTest();
    if (std::string(GLFW_WAYLAND_LIBDIR).empty()) {
        *reason = "no GLFW Wayland build given: configure with BRAMBLEVIEW_GLFW_WAYLAND_DIR, as tools/test does";
        return "";
    }
    if (!std::filesystem::exists(std::string(GLFW_WAYLAND_LIBDIR) + "/libglfw.so.3")) {
        *reason = std::string("GLFW's Wayland build is not unpacked in ") + GLFW_WAYLAND_LIBDIR
                  + "; tools/test unpacks it";
        return "";
    }
    return GLFW_WAYLAND_LIBDIR;
}

class WaylandTest : public ::testing::TestWithParam<int> {};

TEST_P(WaylandTest, ShowsTheTriangleAndEndsWithStatusZero)
{
    std::string reason;
    const std::string glfwDir = glfwWaylandDir(&reason);
    if (glfwDir.empty())
        GTEST_SKIP() << reason;
    const int scale = GetParam();
    const int width = 800 * scale, height = 600 * scale;
    Weston weston(scale);

    ProgramOptions options;
    options.env = {{"XDG_RUNTIME_DIR", weston.runtimeDir()},
                   {"WAYLAND_DISPLAY", weston.socket()},
                   {"LD_LIBRARY_PATH", glfwDir},
                   {"LD_PRELOAD", FRAME_HOOKS_LIB},
                   {"BRAMBLEVIEW_CLOSE_AFTER_FRAMES", "300"}};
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

    EXPECT_EQ(run.waitForExit(60s), 0);
    EXPECT_EQ(run.standardOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Scale" + std::to_string(info.param);
                         });

}  // namespace
