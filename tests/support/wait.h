// The tests' one way to wait: a condition asked again and again until it
// holds or its time is up.
#ifndef BRAMBLEVIEW_TESTS_WAIT_H
#define BRAMBLEVIEW_TESTS_WAIT_H

#include <chrono>
#include <fstream>
#include <string>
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

// How long the tests wait for each thing, at most: as long as the work can
// take on two CPUs busy with other work, not as long as it takes here. A
// bound that the program itself promises (its end within 2 s of its
// display) is no wait for work, and stands in its test.
namespace deadline {
using namespace std::chrono_literals;
inline constexpr std::chrono::seconds desktopReady = 90s;  // a compositor or window manager serving, set up
inline constexpr std::chrono::seconds helper = 60s;        // one of a desktop's own commands (swaymsg, gdctl)
inline constexpr std::chrono::seconds frames = 60s;        // the program's next frames
inline constexpr std::chrono::seconds picture = 60s;       // the output showing what the program drew
inline constexpr std::chrono::seconds programEnds = 60s;   // the program's end, once asked for
inline constexpr std::chrono::seconds firstBuild = 600s;   // a command's first build, in a scratch checkout
}  // namespace deadline

// The machine's load as a wait ran out, so that a red that comes of load
// reads as load: "load average 3.10 2.95 2.40 on 2 CPUs".
inline std::string loadNow()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return "load average " + one + " " + five + " " + fifteen + " on "
           + std::to_string(std::thread::hardware_concurrency()) + " CPUs";
}

#endif
