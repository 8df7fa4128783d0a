#ifndef BRAMBLEVIEW_TESTS_XSERVER_H
#define BRAMBLEVIEW_TESTS_XSERVER_H

#include <sys/types.h>

#include <string>

// A private Xvfb on a display number that was free when it started.
class XServer {
public:
    explicit XServer(int width = 1920, int height = 1200);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string display_;
};

#endif
