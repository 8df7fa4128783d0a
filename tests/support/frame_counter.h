#ifndef BRAMBLEVIEW_TESTS_FRAME_COUNTER_H
#define BRAMBLEVIEW_TESTS_FRAME_COUNTER_H

#include <chrono>
#include <map>
#include <string>

#include "temp_dir.h"

// The number of frames a program has swapped, kept by the preloaded frame
// hooks in a file shared with the test.
class FrameCounter {
public:
    FrameCounter();
    ~FrameCounter();
    FrameCounter(const FrameCounter&) = delete;
    FrameCounter& operator=(const FrameCounter&) = delete;

    // What the program's environment needs for the count to be kept.
    std::map<std::string, std::string> environment() const;

    long frames() const;

    // Waits until the program has swapped this many more frames; false
    // after the time-out.
    bool waitForFrames(long count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    TempDir files_;
    std::string path_;
    long* counter_;
};

#endif
