#ifndef BRAMBLEVIEW_TESTS_WESTON_H
#define BRAMBLEVIEW_TESTS_WESTON_H

#include <sys/types.h>

#include <string>

#include "image.h"
#include "temp_dir.h"
#include "x_client.h"
#include "xserver.h"

// weston with the software renderer on its own socket and runtime
// directory, at the given output scale. It runs on its X11 backend, in a
// window on a private Xvfb, so that it has a seat with a keyboard and a
// pointer as every desktop compositor has; its output is read back from
// that window.
class Weston {
public:
    explicit Weston(int scale);  // throws when weston does not come up
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    std::string runtimeDir() const { return runtime_.path().string(); }
    std::string socket() const { return "brambleview-test"; }

    // The whole output, in pixels; empty when it cannot be read.
    Image screenshot() { return client_.capture(output_); }

private:
    RuntimeDir runtime_;
    XServer xserver_;
    XClient client_{xserver_.display()};
    Window output_ = None;  // weston's window on the Xvfb
    pid_t pid_ = -1;
};

#endif
