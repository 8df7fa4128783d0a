// The fixture of the checks of the table of desktops: a row's desktop
// started for each test, the program started on it, and the waits and
// probes every check shares.
//
// What every check assumes of every row, and where it is made so:
// - The pointer is parked outside every output (Desktop::start), where no
//   window of any row can be, even one that fills its output, so that no
//   cursor, of whatever theme another row installed, covers a probe.
// - The window's picture is judged on a frame the program drew at the size
//   the check names, once the compositor has shown it
//   (expectFrameDrawnAt), never on the first screenshot that passes: after
//   a change the compositor shows its own scaled copy of the frame before.
// - On X11 the first key to the program waits until the window manager
//   has given its window the focus, and clicks it where it has not in 5 s
//   (X11Desktop::pressKey).
// - The window's content is the largest stretch of pixels in the
//   background's colour on the output (findBackground): a small picture of
//   the window in a shelf or a pager is one of its own.
// - A wait for the program ends as soon as the program has ended, and
//   says how it ended; every wait says what it waited for, how long, and
//   the load.
#ifndef BRAMBLEVIEW_TESTS_DESKTOP_FIXTURE_H
#define BRAMBLEVIEW_TESTS_DESKTOP_FIXTURE_H

// GoogleTest first: X11's headers define None, which it uses as a name
#include <gtest/gtest.h>
#include <X11/X.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "desktop.h"
#include "desktop_checks.h"
#include "frame_hooks.h"
#include "picture.h"
#include "program_run.h"
#include "wait.h"

// libdecor's GTK plugin, which GLFW prefers over the cairo one where both
// are installed, as a desktop installs them.
inline const std::string gtkDecorations = "libdecor-gtk";

// The line of whichever saw the connection go first, the program or GDK in
// libdecor's GTK plugin, which ends the process with 1 after any of its
// lines for a lost Wayland display, as GTK 3 words them.
extern const char* const gdkOrProgramLostItLine;

// The program's line for a lost Wayland display, its reason as the kernel
// words the loss of a connection: gone (Broken pipe), or reset with
// requests unread.
bool lostTheConnection(const std::string& standardError);

class DesktopTest : public ::testing::TestWithParam<DesktopAtScale> {
protected:
    void SetUp() override;
    // A failure shows what the compositor said.
    void TearDown() override;

    const Compositor& row() const { return *GetParam().compositor; }
    // What the row expects at this scale, of the compositor installed.
    const Scale& expectation() const;

    // The program as a client of the desktop, with the given environment
    // beside the GLFW under test, and frame hooks of its own where a test
    // starts it more than once; the hooks follow it.
    std::unique_ptr<ProgramRun> start(ProgramOptions options = {}, FrameHooks* hooks = nullptr);
    // The same desktop, started afresh.
    void restartDesktop();

    // Whether the program drew so many more frames within a minute; where
    // not, how it stands.
    ::testing::AssertionResult drew(ProgramRun& run, long frames, FrameHooks* hooks = nullptr);
    ::testing::AssertionResult drewAFrame(ProgramRun& run) { return drew(run, 1); }

    // Waits for the output to show the window, as many pixels as the
    // program's framebuffer, with the probes passing in it. When it never
    // does, the output as last seen is kept beside the test. The program
    // that is to show it, or the process that starts it, may be given:
    // once it has ended, waiting is over.
    void expectPicture(const std::vector<Probe>& probes, Size pixels, const std::string& what,
                       ProgramRun* program = nullptr, std::chrono::seconds timeout = deadline::picture,
                       pid_t showing = -1);

    // The picture of a frame the program drew at this size: once GLFW's
    // framebuffer has it, the frames drawn after the next swap are, and
    // once two of them have reached the compositor, which a swap that
    // reaches it does only after the compositor has drawn the frame
    // before, the output shows one of them, not the compositor's copy of
    // an earlier frame. Returns whether the framebuffer came to the size.
    bool expectFrameDrawnAt(ProgramRun& run, Size pixels, const std::vector<Probe>& probes, const std::string& what);

    // A press and its release on the desktop's seat that both come while
    // the program draws one frame, so that one read takes both, as a
    // compositor may deliver them: the program is held still meanwhile.
    void tapWithinOneFrame(KeySym key);
    // Holds a key down on the desktop's seat until the picture shows it.
    void pressUntil(KeySym key, const std::vector<Probe>& probes, Size pixels, const char* what, ProgramRun& program);

    // How many pixels the window takes on the output: its screen units
    // times the output's scale, rounded as the fractional-scale protocol
    // has a buffer sized, whatever size of buffer it drew. Where ownSize,
    // the units are checked as the row places the window.
    Size shownSize(bool ownSize = true);
    // The framebuffer GLFW makes of a window of so many screen units at
    // this scale (GLFW 3.4 truncates where the protocol rounds).
    Size framebufferOf(Size units, double scale) const;
    // Once the program has drawn a few frames, its framebuffer has as many
    // pixels as the window takes on the output.
    Size expectSizes(ProgramRun& run, bool ownSize = true);
    // Once the program has drawn some frames: the window's size in pixels,
    // and its picture on the output, of a frame drawn at that size.
    Size expectSettledPicture(ProgramRun& run, const char* what);

    void expectNothingPrinted(ProgramRun& run);
    // Escape ends the program with status 0, and it printed nothing else
    // than this on standard error; or, where the row expects it, the
    // compositor's refusal of the window ended it first.
    void expectCleanExitOnEscape(ProgramRun& run, const std::string& alsoSaid = "");

    // The compositor refused the window, which ended the program's
    // connection: checked as a refusal (see desktop_fixture.cpp).
    void expectRefused(ProgramRun& run, bool gtk, const std::string& reason);
    // Starts the program where the compositor may refuse its window, and
    // waits until it has ended by itself or has drawn 5 frames at the
    // window's scaled size: whether it was refused, then checked as one.
    bool startRefusedOrShown(FrameHooks* hooks, std::unique_ptr<ProgramRun>* run);
    // Where a refusal may come, whether the program has ended by one since
    // it was judged shown, checked as one: then the check is over.
    bool refusedSince(ProgramRun& run);

    // The program, held still after the first whole frame, which the
    // output shows whole (see desktop_fixture.cpp).
    void startAndExpectFirstWholeFrame(std::unique_ptr<ProgramRun>* started, long firstFrame);
    void holdOneFrameMore(long* held, ProgramRun& run);

    std::string glfwDir_;
    DesktopOptions desktopOptions_;
    std::unique_ptr<Desktop> desktop_;
    FrameHooks hooks_;
};

#endif
