// The test's side of the frame hooks preloaded into the program: its frames
// counted, held and closed.
#ifndef BRAMBLEVIEW_TESTS_FRAME_HOOKS_H
#define BRAMBLEVIEW_TESTS_FRAME_HOOKS_H

#include <chrono>
#include <string>

#include "frame_record.h"
#include "image.h"
#include "temp_dir.h"
#include "wait.h"

struct ProgramOptions;
class ProgramRun;


// The test's side of the frame hooks preloaded into a program: how many
// frames it has swapped, the sizes GLFW gave it, and the requests to close
// or hold still after a given frame.
class FrameHooks {
public:
    FrameHooks();
    ~FrameHooks();
    FrameHooks(const FrameHooks&) = delete;
    FrameHooks& operator=(const FrameHooks&) = delete;

    // Adds the hooks to the program's preloads and environment.
    void addTo(ProgramOptions* options) const;
    // The program they are in, once it runs: every wait here for what it
    // does ends as soon as it has ended.
    void follow(ProgramRun& program) { program_ = &program; }

    // Whether the hooks are in the program: the loader drops a preload it
    // cannot find with no more than a line on standard error.
    bool loaded() const;
    long frames() const;
    // Whether the frame swapped last never reached the compositor: GLFW 3.5
    // on Wayland drops a frame when the compositor is late to ask for one.
    bool lastFrameDropped() const;
    long framesDropped() const;  // so far
    Size windowSize() const;       // screen units
    Size framebufferSize() const;  // pixels
    // The framebuffer as the frame swapped last was drawn for it, as GLFW
    // had it as the swap began; the one above is GLFW's after the swap.
    Size drawnSize() const;
    double contentScale() const;   // as GLFW reports it: 2 at Xft.dpi 192
    int monitors() const;          // as GLFW lists them: on Wayland, its outputs

    // How far the program's start has come (frame_record.h's stages), and
    // when a stage began, on the steady clock, which is CLOCK_MONOTONIC.
    StartStage stage() const;
    std::chrono::steady_clock::time_point stageBegan(StartStage stage) const;
    // The program stands still at the start of this stage, until
    // releaseStage(); whether it stood there within the time-out.
    void holdAtStage(StartStage stage);
    bool waitUntilHeldAtStage(std::chrono::milliseconds timeout = deadline::frames) const;
    void releaseStage();

    // How the hooks ended the connection, where asked (frame_record.h),
    // and when; and when they set the close flag, and the program then
    // called glfwTerminate.
    ConnectionEnd connectionEnd() const;
    std::chrono::steady_clock::time_point connectionEndedAt() const;
    std::chrono::steady_clock::time_point closedAt() const;
    std::chrono::steady_clock::time_point terminatingAt() const;
    // Where the program handed GLFW a connection, the stage its start was
    // in as the connection hung up; STAGE_NONE while it has not.
    StartStage hungUpInStage() const;

    // Waits until the program has swapped this many more frames; false
    // after the time-out.
    bool waitForFrames(long count, std::chrono::milliseconds timeout = deadline::frames) const;

    void closeAfter(long frames);
    // After this many frames, the program's Wayland connection ends as a
    // compositor's end can leave it: an event for GLFW read in, that it
    // never gets to dispatch.
    void endConnectionAfter(long frames);
    // The program stands still after swapping this frame, until release().
    void holdAfter(long frames);
    bool waitUntilHeld(std::chrono::milliseconds timeout = deadline::frames) const;
    // Holds the program after the next frame it swaps, and waits for it;
    // false where it stops drawing.
    bool holdAfterTheNextFrame(std::chrono::milliseconds timeout = deadline::frames);
    void release();

private:
    long heldAt() const;  // the frame after which it stands still; 0 while it draws
    bool programEnded() const;
    ProgramRun* program_ = nullptr;

    TempDir files_;
    std::string path_;
    FrameRecord* record_;
};

#endif
