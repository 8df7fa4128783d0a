#include "weston.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "png_image.h"
#include "spawn.h"

using namespace std::chrono_literals;

Weston::Weston(int scale)
{
    chmod(runtime_.path().c_str(), 0700);  // as Wayland wants its runtime directory
    SpawnOptions options;
    // output in screen units, with room for the 800 x 600 window and its
    // frame wherever the shell places it
    options.argv = {"/usr/bin/weston", "--backend=headless-backend.so", "--use-pixman",
                    "--socket=" + socket(), "--width=1100", "--height=900",
                    "--scale=" + std::to_string(scale), "--idle-time=0", "--no-config", "--debug"};
    options.env = testEnvironment({{"XDG_RUNTIME_DIR", runtimeDir()}});
    options.stderrPath = (runtime_.path() / "weston.log").string();
    pid_ = spawnChild(options);

    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(runtime_.path() / socket())) {
        if (waitForChild(pid_, 0ms) || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("weston did not start; its log: " + runtime_.read("weston.log"));
        std::this_thread::sleep_for(20ms);
    }
}

Weston::~Weston()
{
    stopChild(pid_);
}

Image Weston::screenshot()
{
    for (const auto& old : std::filesystem::directory_iterator(shots_.path()))
        std::filesystem::remove(old.path());
    SpawnOptions options;
    options.argv = {"/usr/bin/weston-screenshooter"};
    options.env = testEnvironment({{"XDG_RUNTIME_DIR", runtimeDir()}, {"WAYLAND_DISPLAY", socket()}});
    options.workDir = shots_.path().string();
    if (waitForChild(spawnChild(options), 10s) != 0)
        return {};
    for (const auto& shot : std::filesystem::directory_iterator(shots_.path()))
        return readPng(shot.path().string());
    return {};
}
