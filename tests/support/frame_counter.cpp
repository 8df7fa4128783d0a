/*
 * Creates a temporary file of one zeroed long, maps it read-only and hands its path to a program
 * through the environment, along with the hooks library to preload; waiting for frames is then a
 * matter of polling the mapping.
 */
#include "frame_counter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

FrameCounter::FrameCounter() : path_(files_.write("frames", std::string(sizeof(long), '\0')))
{
    int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    void* mapped = fd >= 0 ? mmap(nullptr, sizeof(long), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    // A mapping outlives its descriptor, so the file can be closed here whether mmap worked or
    // not.
    if (fd >= 0)
        close(fd);
    if (mapped == MAP_FAILED)
        throw std::runtime_error("cannot map the frame counter " + path_);
    counter_ = static_cast<long*>(mapped);
}

FrameCounter::~FrameCounter()
{
    munmap(counter_, sizeof(long));
}

std::map<std::string, std::string> FrameCounter::environment() const
{
    return {{"LD_PRELOAD", FRAME_HOOKS_LIB}, {"BRAMBLEVIEW_FRAME_COUNTER", path_}};
}

long FrameCounter::frames() const
{
    return __atomic_load_n(counter_, __ATOMIC_ACQUIRE);
}

bool FrameCounter::waitForFrames(long count, std::chrono::milliseconds timeout) const
{
    // Counted from now: at 5 frames a count of 2 waits for 7.
    const long target = frames() + count;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (frames() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
