// Pixels and sizes as the tests hold them.
#ifndef BRAMBLEVIEW_TESTS_IMAGE_H
#define BRAMBLEVIEW_TESTS_IMAGE_H

#include <cstddef>
#include <ostream>
#include <vector>

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // rows from the top

    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Image&) const = default;
};

// A size, in pixels or screen units; shown as "800 x 600".
struct Size {
    int width, height;
    bool operator==(const Size&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Size& size)
{
    return os << size.width << " x " << size.height;
}

#endif
