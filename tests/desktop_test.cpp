// The same executable on the desktops' own Wayland compositors (the table
// in support/desktop.cpp), each nested in a window on a private Xvfb, at
// output scales 1 and 2, against a GLFW that has Wayland. Typed on through
// the compositor's seat, and read back from its output window.
//
// With --packages, it prints the Debian packages the table needs instead.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "desktop.h"
#include "png_image.h"
#include "program_test.h"
#include "spawn.h"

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

// The window's content on the output, expected to be this many pixels;
// empty, with the reason, when it is not there.
Image windowOnOutput(const Image& shot, Size pixels, std::string* report)
{
    Bounds window = findBackground(shot);
    // Client-side decorations (libdecor's, on mutter) draw their border
    // over the outermost pixel of the window's content.
    const int borderWidth = 1;
    int lostWidth = pixels.width - window.width, lostHeight = pixels.height - window.height;
    if (lostWidth < 0 || lostWidth > 2 * borderWidth || lostHeight < 0 || lostHeight > 2 * borderWidth) {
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

struct DesktopAtScale {
    const Compositor* compositor;
    double scale;
};

void PrintTo(const DesktopAtScale& row, std::ostream* os)
{
    *os << row.compositor->name << " at scale " << row.scale;
}

// "labwcAtScale2", "labwcAtScale1_25"
std::string rowName(const DesktopAtScale& row)
{
    std::ostringstream scale;
    scale << row.scale;
    std::string name = std::string(row.compositor->name) + "AtScale" + scale.str();
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

std::string describe(Size size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

class DesktopTest : public ::testing::TestWithParam<DesktopAtScale> {
protected:
    void SetUp() override
    {
        std::string reason;
        std::optional<std::string> dir = glfwWithWayland(&reason);
        if (!dir)
            GTEST_SKIP() << reason;
        glfwDir_ = *dir;
        desktop_ = std::make_unique<Desktop>(*GetParam().compositor, GetParam().scale, withSessionBus_);
    }

    // A failure shows what the compositor said.
    void TearDown() override
    {
        if (HasFailure() && desktop_)
            std::cerr << desktop_->compositor().name << "'s log:\n" << desktop_->log() << "\n";
    }

    std::unique_ptr<ProgramRun> start()
    {
        ProgramOptions options;
        options.env = desktop_->clientEnvironment();
        if (!glfwDir_.empty())
            options.env["LD_LIBRARY_PATH"] = glfwDir_;
        hooks_.addTo(&options);
        return std::make_unique<ProgramRun>(options);
    }

    // Waits for the output to show the window, as many pixels as the
    // program's framebuffer, with the probes passing in it. When it never
    // does, the output as last seen is kept beside the test.
    // A process whose end makes waiting pointless may be given.
    void expectPicture(const std::vector<Probe>& probes, Size pixels, const char* what,
                       std::chrono::seconds timeout = 20s, pid_t showing = -1)
    {
        std::string report = "no screenshot came";
        Image shot;
        for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(50ms)) {
            if (showing > 0 && hasEnded(showing)) {
                report = "the process that was to show it has ended";
                break;
            }
            shot = desktop_->screenshot();
            if (shot.pixels.empty())
                continue;
            Image window = windowOnOutput(shot, pixels, &report);
            if (!window.pixels.empty() && checkProbes(window, probes, &report))
                return;
        }
        std::string saved = std::filesystem::absolute(rowName(GetParam()) + " " + what + ".png").string();
        if (!writePng(saved, shot))
            saved = "(not saved)";
        ADD_FAILURE() << what << ": " << report << "\nthe output as last seen: " << saved;
    }

    // Holds a key down on the desktop's seat until the picture shows it.
    void pressUntil(KeySym key, const std::vector<Probe>& probes, Size pixels, const char* what)
    {
        desktop_->input().pressKey(key);
        expectPicture(probes, pixels, what);
        desktop_->input().releaseKey(key);
    }

    // How many pixels the window takes on the output: its screen units
    // times the output's scale, rounded as the fractional-scale protocol
    // has a buffer sized, whatever size of buffer it drew.
    Size shownSize()
    {
        Size units = hooks_.windowSize();
        if (!GetParam().compositor->tilesWindows) {
            EXPECT_EQ(describe(units), "800 x 600") << "the window in screen units";
        }
        const Session& session = desktop_->session();
        return {session.pixels(units.width), session.pixels(units.height)};
    }

    // Once the program has drawn a few frames, its framebuffer has as many
    // pixels as the window takes on the output. Until the window is on an
    // output, a GLFW may not know its scale yet, and the compositor scales
    // the first frames up.
    Size expectSizes()
    {
        EXPECT_TRUE(hooks_.waitForFrames(10)) << "the program stopped drawing";
        Size shown = shownSize();
        EXPECT_EQ(describe(hooks_.framebufferSize()), describe(shown)) << "the framebuffer in pixels";
        return shown;
    }

    void expectNothingPrinted(ProgramRun& run)
    {
        EXPECT_EQ(run.standardOutput(), "");
        EXPECT_EQ(run.standardError(), "");
    }

    std::string glfwDir_;
    bool withSessionBus_ = false;
    std::unique_ptr<Desktop> desktop_;
    FrameHooks hooks_;
};

TEST_P(DesktopTest, RightFromTheFirstFrameWithKeysAndEscape)
{
    const long firstFrame = GetParam().scale > 1 ? GetParam().compositor->firstWholeFrameScaled : 1;
    std::unique_ptr<ProgramRun> run;
    if (firstFrame == 0) {
        run = start();
        ASSERT_TRUE(hooks_.waitForFrames(1, 20s)) << "no frame came; standard error: " << run->standardError();
    } else {
        hooks_.holdAfter(firstFrame);
        run = start();
        ASSERT_TRUE(hooks_.waitUntilHeld()) << "frame " << firstFrame << " never came; standard error: "
                                            << run->standardError() << "\n" << desktop_->compositor().name
                                            << "'s log:\n" << desktop_->log();
        Size shown = shownSize();
        const std::string frame = "frame " + std::to_string(firstFrame);
        expectPicture(filledTriangle(shown.width, shown.height), shown, frame.c_str());
        hooks_.release();
    }

    Size pixels = expectSizes();
    if (firstFrame == 0)
        expectPicture(filledTriangle(pixels.width, pixels.height), pixels, "once settled");
    pressUntil(XK_Return, outlinedTriangle(pixels.width, pixels.height), pixels, "after Enter");
    pressUntil(XK_BackSpace, filledTriangle(pixels.width, pixels.height), pixels, "after Backspace");

    desktop_->input().pressKey(XK_Escape);
    EXPECT_TRUE(endsWithStatus(*run, 0, 20s));
    desktop_->input().releaseKey(XK_Escape);
    expectNothingPrinted(*run);
}

class DesktopCloseTest : public DesktopTest {};

TEST_P(DesktopCloseTest, CompositorsCloseRequestEndsWithStatusZero)
{
    std::unique_ptr<ProgramRun> run = start();
    ASSERT_TRUE(hooks_.waitForFrames(1, 20s)) << "no frame came; standard error: " << run->standardError();
    Size pixels = expectSizes();
    expectPicture(filledTriangle(pixels.width, pixels.height), pixels, "before the close request");
    GetParam().compositor->requestClose(*desktop_);
    EXPECT_TRUE(endsWithStatus(*run, 0, 20s));
    expectNothingPrinted(*run);
}

// tools/run typed in a terminal of the desktop's session, bus and all, as
// a user of that desktop starts the program: the window opens on that
// desktop, and Escape there ends it with status 0. The window keeps its
// own size where the shell does not tile it.
class DesktopSessionTest : public DesktopTest {
protected:
    DesktopSessionTest() { withSessionBus_ = true; }
};

TEST_P(DesktopSessionTest, ToolsRunOpensTheWindowThereAndEscapeEndsIt)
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
    expectPicture(filledTriangle(800, 600), {800, 600}, "started by tools/run", 120s, run);
    desktop_->input().pressKey(XK_Escape);
    std::optional<int> status = waitForChild(run, 60s);
    desktop_->input().releaseKey(XK_Escape);
    if (!status)
        stopChild(run);
    EXPECT_EQ(status, 0) << "tools/run printed:\n" << files.read("stdout") << files.read("stderr");
    EXPECT_EQ(files.read("stderr"), "");
}

// Every desktop at scales 1 and 2, and those that offer them at the
// fractional scales laptops use; the close requests at 1 and 2.
std::vector<DesktopAtScale> rows(bool withCloseRequest)
{
    std::vector<DesktopAtScale> rows;
    for (const Compositor& compositor : desktops()) {
        if (withCloseRequest && !compositor.requestClose)
            continue;
        for (double scale : {1.0, 2.0})
            rows.push_back({&compositor, scale});
        if (compositor.fractionalScales && !withCloseRequest)
            for (double scale : {1.25, 1.5, 1.75})
                rows.push_back({&compositor, scale});
    }
    return rows;
}

std::vector<DesktopAtScale> untiledAtScale1()
{
    std::vector<DesktopAtScale> rows;
    for (const Compositor& compositor : desktops())
        if (!compositor.tilesWindows)
            rows.push_back({&compositor, 1});
    return rows;
}

std::string testName(const ::testing::TestParamInfo<DesktopAtScale>& info)
{
    return rowName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopTest, ::testing::ValuesIn(rows(false)), testName);
INSTANTIATE_TEST_SUITE_P(Desktop, DesktopCloseTest, ::testing::ValuesIn(rows(true)), testName);
INSTANTIATE_TEST_SUITE_P(Desktop, DesktopSessionTest, ::testing::ValuesIn(untiledAtScale1()), testName);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--packages") {
        std::set<std::string> packages;
        for (const Compositor& compositor : desktops())
            packages.insert(compositor.packages.begin(), compositor.packages.end());
        for (const std::string& package : packages)
            std::cout << package << " ";
        std::cout << "\n";
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
