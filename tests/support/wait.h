// The tests' one way to wait: a condition asked again and again until it
// holds or its time is up.
#ifndef BRAMBLEVIEW_TESTS_WAIT_H
#define BRAMBLEVIEW_TESTS_WAIT_H

#include <chrono>
#include <thread>

// Whether the condition came to hold within the time-out; it is asked once
// more at the deadline, so a time-out of 0 asks once.
template <typename Condition>
bool waitUntil(Condition holds, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (holds())
            return true;
        if (late)
            return false;
        std::this_thread::sleep_for(step);
    }
}

#endif
