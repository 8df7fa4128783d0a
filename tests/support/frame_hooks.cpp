// The test's side of the frame hooks preloaded into the program: its frames
// counted, held and closed.
#include "frame_hooks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "build_paths.h"
#include "program_run.h"

// Shares one zero-filled record with the program through a file that the constructor maps, its
// path handed on by addTo in the environment. What the hooks report is loaded from the record and
// what the test asks for is stored in it, field by field, so two fields read together, a width and
// a height say, are no single snapshot. addTo has to come before the program is spawned and follow
// after it. A hold is asked for, then waited for, and ends when its release stores 0.
FrameHooks::FrameHooks() : path_(files_.write("frames", std::string(sizeof(FrameRecord), '\0')))
{
    int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    void* mapped = fd >= 0 ? mmap(nullptr, sizeof(FrameRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                           : MAP_FAILED;
    // The mapping stays valid without its descriptor, so it is closed here whether or not mmap
    // succeeded.
    if (fd >= 0)
        close(fd);
    if (mapped == MAP_FAILED)
        throw std::runtime_error("cannot map the frame record " + path_);
    record_ = static_cast<FrameRecord*>(mapped);
}

FrameHooks::~FrameHooks()
{
    munmap(record_, sizeof(FrameRecord));
}

void FrameHooks::addTo(ProgramOptions* options) const
{
    options->preload.push_back(frameHooksLib());
    // The path replaces any earlier one in these options, while the library is appended to the
    // preloads: options carry one FrameHooks at a time.
    options->env["BRAMBLEVIEW_FRAME_HOOKS"] = path_;
}

bool FrameHooks::loaded() const
{
    return __atomic_load_n(&record_->loaded, __ATOMIC_ACQUIRE) != 0;
}

long FrameHooks::frames() const
{
    return static_cast<long>(__atomic_load_n(&record_->frames, __ATOMIC_ACQUIRE));
}

bool FrameHooks::lastFrameDropped() const
{
    const long frames = this->frames();
    // lastDropped holds a frame's number, not a flag: at 12 frames swapped, 12 means the last one
    // was dropped and 11 that a later one got through. Before the first swap both are 0 and would
    // match, hence the check for frames > 0.
    return frames > 0 && __atomic_load_n(&record_->lastDropped, __ATOMIC_ACQUIRE) == frames;
}

long FrameHooks::framesDropped() const
{
    return static_cast<long>(__atomic_load_n(&record_->dropped, __ATOMIC_ACQUIRE));
}

Size FrameHooks::windowSize() const
{
    return {__atomic_load_n(&record_->windowWidth, __ATOMIC_ACQUIRE),
            __atomic_load_n(&record_->windowHeight, __ATOMIC_ACQUIRE)};
}

Size FrameHooks::framebufferSize() const
{
    return {__atomic_load_n(&record_->framebufferWidth, __ATOMIC_ACQUIRE),
            __atomic_load_n(&record_->framebufferHeight, __ATOMIC_ACQUIRE)};
}

Size FrameHooks::drawnSize() const
{
    return {__atomic_load_n(&record_->drawnWidth, __ATOMIC_ACQUIRE), __atomic_load_n(&record_->drawnHeight, __ATOMIC_ACQUIRE)};
}

double FrameHooks::contentScale() const
{
    // Kept as an integer in thousandths, so that it can be loaded atomically: 1250 gives 1.25.
    return __atomic_load_n(&record_->contentScaleMilli, __ATOMIC_ACQUIRE) / 1000.0;
}

int FrameHooks::monitors() const
{
    return __atomic_load_n(&record_->monitors, __ATOMIC_ACQUIRE);
}

namespace {

// A time the hooks took, on CLOCK_MONOTONIC, as the steady clock has it.
std::chrono::steady_clock::time_point fromHooks(const int64_t& nanoseconds)
{
    // A time not recorded yet is still 0 and comes out as the clock's epoch, so check that the
    // event has happened before comparing its time with another.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(__atomic_load_n(&nanoseconds, __ATOMIC_ACQUIRE)));
}

}  // namespace

StartStage FrameHooks::stage() const
{
    return static_cast<StartStage>(__atomic_load_n(&record_->stage, __ATOMIC_ACQUIRE));
}

std::chrono::steady_clock::time_point FrameHooks::stageBegan(StartStage stage) const
{
    return fromHooks(record_->stageBegan[stage]);
}

void FrameHooks::holdAtStage(StartStage stage)
{
    __atomic_store_n(&record_->holdAtStage, stage, __ATOMIC_RELEASE);
}

bool FrameHooks::waitUntilHeldAtStage(std::chrono::milliseconds timeout) const
{
    const int64_t held = __atomic_load_n(&record_->holdAtStage, __ATOMIC_ACQUIRE);
    // The wait also ends when the program does, so the stage is compared once more afterwards:
    // only standing at the stage asked for counts as held.
    return waitUntil([&] { return __atomic_load_n(&record_->heldAtStage, __ATOMIC_ACQUIRE) == held || programEnded(); },
                     timeout, std::chrono::milliseconds(1))
           && __atomic_load_n(&record_->heldAtStage, __ATOMIC_ACQUIRE) == held;
}

void FrameHooks::releaseStage()
{
    __atomic_store_n(&record_->holdAtStage, 0, __ATOMIC_RELEASE);
}

ConnectionEnd FrameHooks::connectionEnd() const
{
    return static_cast<ConnectionEnd>(__atomic_load_n(&record_->connectionEnd, __ATOMIC_ACQUIRE));
}

std::chrono::steady_clock::time_point FrameHooks::connectionEndedAt() const
{
    return fromHooks(record_->connectionEndedAt);
}

std::chrono::steady_clock::time_point FrameHooks::closedAt() const
{
    return fromHooks(record_->closedAt);
}

std::chrono::steady_clock::time_point FrameHooks::terminatingAt() const
{
    return fromHooks(record_->terminatingAt);
}

StartStage FrameHooks::hungUpInStage() const
{
    // The time serves as the flag here: while it is 0, the stage beside it is not looked at.
    if (__atomic_load_n(&record_->hungUpAt, __ATOMIC_ACQUIRE) == 0)
        return STAGE_NONE;
    return static_cast<StartStage>(__atomic_load_n(&record_->hungUpInStage, __ATOMIC_ACQUIRE));
}

bool FrameHooks::programEnded() const
{
    // Without follow() there is no program to ask, and a wait for something that never comes runs
    // to its time-out.
    return program_ != nullptr && program_->hasEnded();
}

bool FrameHooks::waitForFrames(long count, std::chrono::milliseconds timeout) const
{
    // Counted from the moment of the call: with 40 frames swapped and 5 asked for, it waits for
    // the 45th. Frames swapped before the call do not help.
    const long target = frames() + count;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (frames() < target) {
        if (std::chrono::steady_clock::now() > deadline || programEnded())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void FrameHooks::closeAfter(long frames)
{
    __atomic_store_n(&record_->closeAfter, frames, __ATOMIC_RELEASE);
}

void FrameHooks::endConnectionAfter(long frames)
{
    __atomic_store_n(&record_->endConnectionAfter, frames, __ATOMIC_RELEASE);
}

void FrameHooks::holdAfter(long frames)
{
    __atomic_store_n(&record_->holdAfter, frames, __ATOMIC_RELEASE);
}

bool FrameHooks::waitUntilHeld(std::chrono::milliseconds timeout) const
{
    // held as the hooks say so, not as the count of frames has it: a
    // program that swapped that frame just before the request reached it
    // draws on, its count at that frame a moment longer
    const long held = static_cast<long>(__atomic_load_n(&record_->holdAfter, __ATOMIC_ACQUIRE));
    // The result is left unused because the wait also ends once a frame past the held one is
    // swapped or the program has ended; heldAt() below tells which it was.
    waitUntil([&] { return heldAt() == held || frames() > held || programEnded(); }, timeout,
              std::chrono::milliseconds(1));
    return heldAt() == held;
}

long FrameHooks::heldAt() const
{
    return static_cast<long>(__atomic_load_n(&record_->heldAt, __ATOMIC_ACQUIRE));
}

bool FrameHooks::holdAfterTheNextFrame(std::chrono::milliseconds timeout)
{
    // the program may swap that frame before the request reaches it, and
    // go on: then the one after is asked for
    for (;;) {
        // With 7 frames swapped, 8 is asked for. Had the program gone on to 9 meanwhile, the wait
        // fails and the next round asks for 10; at 8 or fewer nothing more is being drawn, and it
        // gives up. Each round has the whole time-out to itself.
        const long next = frames() + 1;
        holdAfter(next);
        if (waitUntilHeld(timeout))
            return true;
        if (frames() <= next)
            return false;  // it stopped drawing
    }
}

void FrameHooks::release()
{
    holdAfter(0);
}
