#ifndef BRAMBLEVIEW_TESTS_WESTON_H
#define BRAMBLEVIEW_TESTS_WESTON_H

#include <sys/types.h>

#include <string>

#include "image.h"
#include "temp_dir.h"

// A headless weston with the software renderer, on its own socket and
// runtime directory, at the given output scale. Started with --debug, so
// that weston-screenshooter may capture the output.
class Weston {
public:
    explicit Weston(int scale);  // throws when weston does not come up
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    std::string runtimeDir() const { return runtime_.path().string(); }
    std::string socket() const { return "brambleview-test"; }

    // The whole output, in pixels; empty when the capture failed.
    Image screenshot();

private:
    TempDir runtime_;
    TempDir shots_;
    pid_t pid_ = -1;
};

#endif
