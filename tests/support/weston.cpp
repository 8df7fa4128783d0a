#include "weston.h"

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "spawn.h"

using namespace std::chrono_literals;

namespace {

// The output in screen units, with room for the 800 x 600 window and its
// frame wherever the shell places it.
const int outputWidth = 1100;
const int outputHeight = 900;

}  // namespace

Weston::Weston(int scale) : xserver_(outputWidth * scale + 100, outputHeight * scale + 100)
{
    SpawnOptions options;
    options.argv = {"/usr/bin/weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + socket(),
                    "--width=" + std::to_string(outputWidth), "--height=" + std::to_string(outputHeight),
                    "--scale=" + std::to_string(scale), "--idle-time=0", "--no-config"};
    options.env = testEnvironment({{"XDG_RUNTIME_DIR", runtimeDir()}, {"DISPLAY", xserver_.display()}});
    options.stderrPath = (runtime_.path() / "weston.log").string();
    pid_ = spawnChild(options);
    auto fail = [this](const std::string& what) {
        stopChild(pid_);
        throw std::runtime_error(what);
    };

    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(runtime_.path() / socket())) {
        if (waitForChild(pid_, 0ms) || std::chrono::steady_clock::now() > deadline)
            fail("weston did not start; its log: " + runtime_.read("weston.log"));
        std::this_thread::sleep_for(20ms);
    }
    output_ = client_.waitForWindow("Weston Compositor - screen0");
    if (output_ == None)
        fail("weston shows no output window");
    // The pointer goes to the output's last pixel, where the shell never
    // places a window, so that its cursor covers nothing being probed.
    client_.movePointer(outputWidth * scale - 1, outputHeight * scale - 1);
}

Weston::~Weston()
{
    stopChild(pid_);
}
