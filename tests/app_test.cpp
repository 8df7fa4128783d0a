// The built program in a real window on a private X server: keys typed
// through XTest, close requests and resizes sent as a window manager
// would, and the picture read back from the window.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "build_paths.h"
#include "png_image.h"
#include "program_test.h"

using namespace std::chrono_literals;

namespace {

// The start-up check every later picture test builds on: title and size are read back from the X
// server, then the picture. startShowingTriangle gives the window as its result and the running
// program through the pointer.
TEST_F(ProgramTest, ShowsTheTriangleInAn800By600WindowTitledBrambleview)
{
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    EXPECT_EQ(client.titleOf(window), windowTitle);
    int width, height;
    client.size(window, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);

    // control: the same probes on a mirrored picture must fail
    std::vector<Probe> mirrored = filledTriangle(800, 600);
    // Columns run from 0 to 799, so 799 - x swaps the two ends and keeps each probe inside the
    // picture; 800 - x would put column 0 outside it.
    for (Probe& probe : mirrored)
        probe.x = 799 - probe.x;
    std::string report;
    EXPECT_FALSE(checkProbes(client.capture(window), mirrored, &report));
    // Failing is not enough for the control: the report must name the red corner, so that the
    // mismatch is known to come from the colours probed there.
    EXPECT_NE(report.find("inside the red corner"), std::string::npos) << report;

    expectCleanExitOnEscape(*run);
}

// The first frame is the first the user sees: it must not wait on a later
// one to come right. The program is held still once frame 1 is swapped.
TEST_F(ProgramTest, FirstFrameAlreadyShowsTheWholeFilledTriangle)
{
    // Asked for before start(), so that the hold is in place before the program can swap its first
    // frame.
    hooks.holdAfter(1);
    std::unique_ptr<ProgramRun> run = start();
    Window window = waitForWindowOf(client, *run);
    ASSERT_NE(window, None);
    // The window can exist before anything is drawn in it, so the picture is read only once frame
    // 1 is known to be out.
    ASSERT_TRUE(hooks.waitUntilHeld()) << "frame 1 never came; standard error: " << run->standardError();
    expectPicture(window, filledTriangle(800, 600));
    // Still one frame after the picture was checked, so no later frame can have put it right.
    EXPECT_EQ(hooks.frames(), 1);
    // A program held still cannot act on Escape, so it is let go first.
    hooks.release();
    expectCleanExitOnEscape(*run);
}

// The README shows these pictures; they must be what the program draws.
TEST_F(ProgramTest, PicturesInTheReadmeAreWhatTheProgramDraws)
{
    const std::string docs = projectDir() + "/docs/";
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    std::string report;
    EXPECT_TRUE(samePicture(readPng(docs + "window-filled.png"), client.capture(window), &report))
        << "docs/window-filled.png: " << report;

    tap(XK_Return);
    // The outlines must be up before the next capture, or the stored picture could be compared
    // with the filled frame from before the tap.
    expectPicture(window, outlinedTriangle(800, 600));
    EXPECT_TRUE(samePicture(readPng(docs + "window-outlines.png"), client.capture(window), &report))
        << "docs/window-outlines.png: " << report;
    expectCleanExitOnEscape(*run);
}

// Press and release are sent apart: a program that showed outlines only while Enter is down would
// pass the first two checks and fail the last.
TEST_F(ProgramTest, EnterShowsOutlinesThatStayAfterRelease)
{
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    client.pressKey(XK_Return);
    expectPicture(window, outlinedTriangle(800, 600));
    expectPictureHolds(window, outlinedTriangle(800, 600));  // while held
    client.releaseKey(XK_Return);
    expectPictureHolds(window, outlinedTriangle(800, 600));
    expectCleanExitOnEscape(*run);
}

// Filled is also the picture at the start, so the outlines are confirmed first; otherwise a
// Backspace that did nothing would pass.
TEST_F(ProgramTest, BackspaceFillsAgain)
{
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    tap(XK_Return);
    expectPicture(window, outlinedTriangle(800, 600));
    tap(XK_BackSpace);
    expectPicture(window, filledTriangle(800, 600));
    expectPictureHolds(window, filledTriangle(800, 600));
    expectCleanExitOnEscape(*run);
}

TEST_F(ProgramTest, EnterAndBackspaceHeldTogetherEndFilled)
{
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    tap(XK_Return);
    expectPicture(window, outlinedTriangle(800, 600));

    // Outlines show already, so Enter going down changes nothing to be seen, and the filled
    // picture that follows can come only from Backspace. The hold check then catches a picture
    // that flips between the two while both keys are down.
    client.pressKey(XK_Return);
    client.pressKey(XK_BackSpace);
    expectPicture(window, filledTriangle(800, 600));
    expectPictureHolds(window, filledTriangle(800, 600));
    client.releaseKey(XK_BackSpace);
    client.releaseKey(XK_Return);
    expectCleanExitOnEscape(*run);
}

// A tap acts once, however short it is.
TEST_F(ProgramTest, KeyTappedWithinOneFrameActs)
{
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    tapWithinOneFrame(XK_Return);
    expectPicture(window, outlinedTriangle(800, 600));
    expectPictureHolds(window, outlinedTriangle(800, 600));
    tapWithinOneFrame(XK_BackSpace);
    expectPicture(window, filledTriangle(800, 600));
    expectPictureHolds(window, filledTriangle(800, 600));
    // Escape is tapped the same short way, so the end is checked here directly: status 0 and
    // nothing printed.
    tapWithinOneFrame(XK_Escape);
    EXPECT_TRUE(endsWithStatus(*run, 0));
    EXPECT_EQ(run->standardOutput(), "");
}

// The two lists are tried on opposite pictures, since a key taken for Enter shows only on the
// filled triangle and one taken for Backspace only on the outlines.
TEST_F(ProgramTest, OtherKeysChangeNothing)
{
    // keys next to, or named like, the three that act
    const KeySym mistakenForEnter[] = {XK_KP_Enter, XK_space, XK_Tab, XK_Linefeed, XK_q, XK_F1};
    const KeySym mistakenForBackspace[] = {XK_Delete, XK_KP_Delete, XK_Left, XK_Control_L, XK_x};

    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    for (KeySym key : mistakenForEnter) {
        SCOPED_TRACE(XKeysymToString(key));
        // The key stays down during the check and comes up before the next one, so a change is put
        // down to a single key, which the trace names.
        client.pressKey(key);
        expectPictureHolds(window, filledTriangle(800, 600));
        client.releaseKey(key);
    }

    tap(XK_Return);  // keys do reach the window
    expectPicture(window, outlinedTriangle(800, 600));
    for (KeySym key : mistakenForBackspace) {
        SCOPED_TRACE(XKeysymToString(key));
        client.pressKey(key);
        expectPictureHolds(window, outlinedTriangle(800, 600));
        client.releaseKey(key);
    }
    expectCleanExitOnEscape(*run);
}

TEST_F(ProgramTest, CloseRequestEndsWithStatusZero)
{
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    client.requestClose(window);
    EXPECT_TRUE(endsWithStatus(*run, 0));
    EXPECT_EQ(run->standardOutput(), "");
}

TEST_F(ProgramTest, ResizeStretchesThePictureToTheNewSize)
{
    struct Size {
        int width, height;
    };
    // Half size in the same 4:3 shape, then wider, then taller than wide, then back to the first
    // size. Each differs from the one before, so every resize is a real change.
    const Size sizes[] = {{400, 300}, {1000, 500}, {640, 960}, {800, 600}};

    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run);
    ASSERT_NE(window, None);
    for (Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        client.resize(window, size.width, size.height);
        expectPicture(window, filledTriangle(size.width, size.height));
    }
    tap(XK_Return);
    // The size changes while outlines show, so this also fails if a resize brings back the filled
    // picture.
    client.resize(window, 1000, 500);
    expectPicture(window, outlinedTriangle(1000, 500));
    expectCleanExitOnEscape(*run);
}

TEST_F(ProgramTest, ArgumentsChangeNothing)
{
    ProgramOptions options;
    options.args = {"--help", "-v", "--width=100", "src/shaders/missing.vs"};
    std::unique_ptr<ProgramRun> run;
    ASSERT_NE(startShowingTriangle(&run, options), None);
    expectCleanExitOnEscape(*run);
}

TEST_F(ProgramTest, RunsWithoutShaderFilesAndSaysWhyAtOnce)
{
    // Declared before the run, so it is destroyed after it: the program's working directory lasts
    // as long as the program.
    TempDir elsewhere;
    ProgramOptions options;
    options.workDir = elsewhere.path().string();
    std::unique_ptr<ProgramRun> run = start(options);

    Window window = waitForWindowOf(client, *run);
    ASSERT_NE(window, None);
    expectPicture(window, backgroundAroundTriangle(800, 600));

    // seen while the window is still open, though standard output is a file
    ASSERT_TRUE(run->waitForOutput("ERROR::SHADER::PROGRAM::LINKING_FAILED\n")) << run->standardOutput();
    // Kept to compare with the output at the end: a program that tried its shaders again on later
    // frames would have printed more by then.
    std::string output = run->standardOutput();
    std::string error;
    std::vector<ShaderMessage> messages = parseShaderMessages(output, &error);
    EXPECT_EQ(error, "");
    // An assertion that stops the test, because the lines below index up to messages[3].
    ASSERT_EQ(messages.size(), 4u) << output;
    EXPECT_EQ(messages[0].kind, "READ");
    EXPECT_EQ(messages[0].text, streamFailureText());
    EXPECT_EQ(messages[1].kind, "VERTEX");
    EXPECT_EQ(messages[2].kind, "FRAGMENT");
    EXPECT_EQ(messages[3].kind, "PROGRAM");

    client.requestClose(window);
    EXPECT_TRUE(endsWithStatus(*run, 0));
    EXPECT_EQ(run->standardOutput(), output) << "nothing more once the shaders are built";
}

struct StartupFailure {
    const char* name;
    bool withDisplay;
    std::map<std::string, std::string> env;
    std::vector<std::string> preload;
    const char* output;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// StartupFailure; without it a failing case would be printed as raw bytes.
void PrintTo(const StartupFailure& failure, std::ostream* os)
{
    *os << failure.name;
}

class StartupFailureTest : public ::testing::TestWithParam<StartupFailure> {};

TEST_P(StartupFailureTest, PrintsOneLineAndExitsWith255)
{
    // Started for each case, even NoDisplay, which differs only in that the program is not told of
    // it.
    XServer server;
    ProgramOptions options;
    if (GetParam().withDisplay)
        options.display = server.display();
    options.env = GetParam().env;
    options.preload = GetParam().preload;
    ProgramRun run(options);
    // An exit status keeps the low eight bits, so a main that returns -1 is seen as 255.
    EXPECT_TRUE(endsWithStatus(run, 255));
    EXPECT_EQ(run.standardOutput(), GetParam().output);
}

// The first two cases stop at the window and share one message; the third gets past it and fails
// on loading the GL functions. The names become part of the test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupFailureTest,
    ::testing::Values(
        StartupFailure{"NoDisplay", false, {}, {}, "Failed to create GLFW window\n"},
        // the driver offers at most 3.2
        StartupFailure{"NoCore33Context", true, {{"MESA_GL_VERSION_OVERRIDE", "3.2"}}, {},
                       "Failed to create GLFW window\n"},
        StartupFailure{"NoGLEntryPoints", true, {}, {NO_PROC_ADDRESS_LIB}, "Failed to init GLAD\n"}),
    [](const ::testing::TestParamInfo<StartupFailure>& info) { return std::string(info.param.name); });

}  // namespace
