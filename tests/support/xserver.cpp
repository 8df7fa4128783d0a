#include "xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "spawn.h"

using namespace std::chrono_literals;

XServer::XServer(int width, int height)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int readEnd = fds[0];
    int writeEnd = fds[1];

    SpawnOptions options;
    options.argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(writeEnd),
                    "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                    "-nolisten", "tcp", "-noreset"};
    options.env = testEnvironment();
    options.inheritedFd = writeEnd;
    pid_ = spawnChild(options);
    close(writeEnd);

    // Xvfb writes the display number it took once it accepts connections
    std::string number;
    pollfd waiting = {readEnd, POLLIN, 0};
    char c;
    while (poll(&waiting, 1, 10000) > 0 && read(readEnd, &c, 1) == 1 && c != '\n')
        number += c;
    close(readEnd);
    if (number.empty()) {
        kill(pid_, SIGKILL);
        waitForChild(pid_, 5s);
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
}

XServer::~XServer()
{
    stopChild(pid_);
}
