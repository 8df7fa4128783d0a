// The program's expected picture, probed pixel by pixel as piglit probes.
#ifndef BRAMBLEVIEW_TESTS_PICTURE_H
#define BRAMBLEVIEW_TESTS_PICTURE_H

#include <chrono>
#include <string>
#include <vector>

#include "x_client.h"

// How far a channel may be from the exact colour, in steps of 8 bits: an
// interpolated colour may be a step or two off, while the background is
// the clear colour itself, off by no more than its rounding to 8 bits.
constexpr int interpolationTolerance = 3;
constexpr int backgroundTolerance = 1;

// One pixel to read back and the colour it must have.
struct Probe {
    std::string what;
    int x, y;
    Rgb expected;
    bool onEdge = false;  // a line pixel: any pixel of the 3 x 3 block around (x, y) counts
    int tolerance = interpolationTolerance;
};

// The background the program clears to, in 8 bits a channel.
Rgb backgroundColour();

// Whether an observed colour is the expected one, within tolerance steps a channel.
bool matches(Rgb observed, Rgb expected, int tolerance = interpolationTolerance);

// The part of an image from (left, top), width x height pixels.
Image crop(const Image& image, int left, int top, int width, int height);

// Whether two pictures agree in every pixel, within 3 steps a channel; the
// report counts the pixels that do not and names the first of them.
bool samePicture(const Image& expected, const Image& observed, std::string* report);

// Checks every probe and describes each mismatch in *report.
bool checkProbes(const Image& image, const std::vector<Probe>& probes, std::string* report);

// What the program must show in a framebuffer of width x height pixels:
// the triangle's corners and colours mapped through a full-window viewport,
// probed well away from vertices and edges except where edges are the point.
std::vector<Probe> filledTriangle(int width, int height);
std::vector<Probe> outlinedTriangle(int width, int height);
std::vector<Probe> backgroundAroundTriangle(int width, int height);

// Captures until the probes pass or the time runs out; the report is the last capture's.
bool waitForPicture(XClient& client, Window window, const std::vector<Probe>& probes,
                    std::string* report,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

#endif
