#ifndef BRAMBLEVIEW_TESTS_IMAGE_H
#define BRAMBLEVIEW_TESTS_IMAGE_H

#include <cstddef>
#include <vector>

struct Rgb {
    int r, g, b;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // rows from the top

    Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

#endif
