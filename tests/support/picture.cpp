// The program's expected picture, probed pixel by pixel as piglit probes.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

// In GL's range, with y pointing up; pixel rows count down, so the conversions in Framebuffer turn
// y over.
struct Point {
    double x, y;
};

// Channels from 0 to 1, turned into 0 to 255 by to8Bit().
struct Colour {
    double r, g, b;
};

// the scene as the program's vertex data describe it, in GL's -1..1 range
const Point corners[3] = {{0.5, -0.5}, {-0.5, -0.5}, {0.0, 0.5}};
// In the order of corners, as cornerNames is too: one index, and one place in a set of weights,
// means the same corner in all three.
const Colour cornerColours[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Colour background = {0.2, 0.3, 0.3};
const char* const cornerNames[3] = {"red corner", "green corner", "blue corner"};

Rgb to8Bit(Colour c)
{
    // Rounds to the nearest step: 0.2 becomes 51, and 0.3, at 76.5, goes up to 77. A renderer may
    // round that half down to 76, which a tolerance of 1 still accepts.
    auto channel = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
    return {channel(c.r), channel(c.g), channel(c.b)};
}

// The weights must add up to 1. All positive, they give a point inside the triangle; a zero puts
// it on the line of the edge facing that corner, and a negative one beyond that edge. Three thirds
// give (0, -1/6).
Point mix(const double weights[3])
{
    Point p = {0, 0};
    for (int i = 0; i < 3; ++i) {
        p.x += weights[i] * corners[i].x;
        p.y += weights[i] * corners[i].y;
    }
    return p;
}

// The same weights that place a point also blend its colour, so three thirds give an even grey of
// 85 a channel.
Colour mixColours(const double weights[3])
{
    Colour c = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        c.r += weights[i] * cornerColours[i].r;
        c.g += weights[i] * cornerColours[i].g;
        c.b += weights[i] * cornerColours[i].b;
    }
    return c;
}

// Barycentric weights of p in the triangle.
void weightsOf(Point p, double weights[3])
{
    const Point& a = corners[0];
    const Point& b = corners[1];
    const Point& c = corners[2];
    // Twice the triangle's signed area, here -1. Its sign cancels in the divisions below, so
    // weights inside the triangle are positive whichever way round the corners are listed.
    double area = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
    weights[0] = ((b.y - c.y) * (p.x - c.x) + (c.x - b.x) * (p.y - c.y)) / area;
    weights[1] = ((c.y - a.y) * (p.x - c.x) + (a.x - c.x) * (p.y - c.y)) / area;
    // The three add up to 1 by definition, so the last needs no formula of its own.
    weights[2] = 1.0 - weights[0] - weights[1];
}

// Converts between GL's range and the pixels of one framebuffer size, and builds the probes that
// depend on that size.
struct Framebuffer {
    int width, height;

    // the pixel that holds a point, rows counted from the top
    void pixelOf(Point p, int* x, int* y) const
    {
        *x = std::clamp(static_cast<int>(std::floor((p.x + 1) / 2 * width)), 0, width - 1);
        *y = std::clamp(static_cast<int>(std::floor((1 - p.y) / 2 * height)), 0, height - 1);
    }

    // the filled picture's colour at the centre of a pixel
    Colour filledColourAt(int x, int y) const
    {
        // The half steps to the middle of the pixel, where GL samples a fill without
        // multisampling: at a width of 800, pixel 400 has its centre at x = 0.00125, not 0.
        Point centre = {(x + 0.5) / width * 2 - 1, 1 - (y + 0.5) / height * 2};
        double weights[3];
        weightsOf(centre, weights);
        // One negative weight is enough to be outside; a centre exactly on an edge counts as
        // filled.
        if (weights[0] < 0 || weights[1] < 0 || weights[2] < 0)
            return background;
        return mixColours(weights);
    }

    Probe filledProbe(const std::string& what, const double weights[3]) const
    {
        Probe probe = {what, 0, 0, {}, false};
        pixelOf(mix(weights), &probe.x, &probe.y);
        // The colour is worked out again from the pixel's centre, not taken from the weights
        // given, because pixelOf() moved the point to a whole pixel. It needs the x and y set just
        // above.
        probe.expected = to8Bit(filledColourAt(probe.x, probe.y));
        return probe;
    }

    // The expected colour does not depend on the weights, so the caller must choose a point that
    // shows the background: outside the triangle, or inside it when only outlines are drawn.
    Probe backgroundProbe(const std::string& what, const double weights[3]) const
    {
        Probe probe = {what, 0, 0, to8Bit(background), false, backgroundTolerance};
        pixelOf(mix(weights), &probe.x, &probe.y);
        return probe;
    }

    // window corners and a point beyond each edge show the background
    std::vector<Probe> surroundings() const
    {
        // The framebuffer must be more than 10 pixels wide and high for these probes to fall
        // inside it. At a width of 800 the right-hand ones are at x = 789.
        const int inset = 10;
        std::vector<Probe> probes = {
            {"top left background", inset, inset, to8Bit(background), false, backgroundTolerance},
            {"top right background", width - 1 - inset, inset, to8Bit(background), false, backgroundTolerance},
            {"bottom left background", inset, height - 1 - inset, to8Bit(background), false, backgroundTolerance},
            {"bottom right background", width - 1 - inset, height - 1 - inset, to8Bit(background), false,
             backgroundTolerance},
        };
        // The negative weight belongs to the corner facing the edge. Here it is the top one, which
        // gives (0, -0.65), below the bottom edge at y = -0.5: row 495 against 450 in a height of
        // 600.
        const double beyondBottom[3] = {0.575, 0.575, -0.15};
        const double beyondLeft[3] = {-0.15, 0.575, 0.575};
        const double beyondRight[3] = {0.575, -0.15, 0.575};
        probes.push_back(backgroundProbe("below the bottom edge", beyondBottom));
        probes.push_back(backgroundProbe("left of the left edge", beyondLeft));
        probes.push_back(backgroundProbe("right of the right edge", beyondRight));
        return probes;
    }
};

const double centroid[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};

// inside the triangle, a fifth of the way from a corner to the centre
void nearCorner(int corner, double weights[3])
{
    // The weights add up to 1, and the 0.1 for each other corner keeps the point off the edges. By
    // the red corner the colour is about (204, 26, 26).
    for (int i = 0; i < 3; ++i)
        weights[i] = i == corner ? 0.8 : 0.1;
}

bool probeMatches(const Image& image, const Probe& probe, Rgb* observed)
{
    *observed = image.at(probe.x, probe.y);
    // *observed is already the pixel at the probe itself, so that a failed edge probe reports that
    // one and not the last neighbour tried.
    if (!probe.onEdge)
        return matches(*observed, probe.expected, probe.tolerance);
    // A line may be rasterised a pixel to either side of the computed point, so one matching
    // neighbour is enough.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            // At the border the block is folded back into the image: for x = 0 the column -1
            // becomes 0 again.
            int x = std::clamp(probe.x + dx, 0, image.width - 1);
            int y = std::clamp(probe.y + dy, 0, image.height - 1);
            if (matches(image.at(x, y), probe.expected, probe.tolerance))
                return true;
        }
    return false;
}

std::string describe(Rgb c)
{
    std::ostringstream text;
    text << "(" << c.r << ", " << c.g << ", " << c.b << ")";
    return text.str();
}

}  // namespace

Rgb backgroundColour()
{
    return to8Bit(background);
}

bool matches(Rgb observed, Rgb expected, int tolerance)
{
    // Each channel must be within tolerance by itself: with 77 expected and a tolerance of 1, 76
    // to 78 pass, and a good match in one channel does not make up for another.
    return std::abs(observed.r - expected.r) <= tolerance
           && std::abs(observed.g - expected.g) <= tolerance
           && std::abs(observed.b - expected.b) <= tolerance;
}

// The rectangle must lie within the image, as at() indexes the pixels without a check of its own.
Image crop(const Image& image, int left, int top, int width, int height)
{
    Image part;
    part.width = width;
    part.height = height;
    part.pixels.reserve(static_cast<size_t>(width) * height);
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            part.pixels.push_back(image.at(x, y));
    return part;
}

bool samePicture(const Image& expected, const Image& observed, std::string* report)
{
    report->clear();
    // Sizes are compared first because the loops use the expected picture's coordinates to index
    // both.
    if (expected.width != observed.width || expected.height != observed.height) {
        *report = "the pictures are " + std::to_string(expected.width) + " x " + std::to_string(expected.height)
                  + " and " + std::to_string(observed.width) + " x " + std::to_string(observed.height)
                  + " pixels\n";
        return false;
    }
    long differing = 0;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            if (matches(observed.at(x, y), expected.at(x, y)))
                continue;
            // The count is tested before it goes up, so only the first difference, in rows from
            // the top, is described.
            if (differing++ == 0)
                *report = "first at (" + std::to_string(x) + ", " + std::to_string(y) + "): expected "
                          + describe(expected.at(x, y)) + ", observed " + describe(observed.at(x, y)) + "\n";
        }
    // The total is known only now and is put in front, giving "2 pixels differ, the first at (3,
    // 4): ...".
    if (differing > 0)
        *report = std::to_string(differing) + " pixels differ, the " + *report;
    return differing == 0;
}

bool checkProbes(const Image& image, const std::vector<Probe>& probes, std::string* report)
{
    report->clear();
    // A capture without pixels gets one plain message instead of one for every probe.
    if (image.pixels.empty()) {
        *report = "the window could not be read\n";
        return false;
    }
    bool pass = true;
    // Goes on after a mismatch, so that one report shows all the probes that failed.
    for (const Probe& probe : probes) {
        Rgb observed;
        // This must come before probeMatches(), which reads the pixel straight away. A window
        // smaller than the probes were made for ends up here.
        if (probe.x >= image.width || probe.y >= image.height) {
            *report += probe.what + " lies outside the " + std::to_string(image.width) + " x "
                       + std::to_string(image.height) + " window\n";
            pass = false;
        } else if (!probeMatches(image, probe, &observed)) {
            *report += probe.what + " at (" + std::to_string(probe.x) + ", "
                       + std::to_string(probe.y) + "): expected " + describe(probe.expected)
                       + ", observed " + describe(observed) + (probe.onEdge ? " and around" : "")
                       + "\n";
            pass = false;
        }
    }
    return pass;
}

// The centre and a point by each corner: the interpolated colours when
// filled, the background when only outlines are drawn.
static std::vector<Probe> interior(const Framebuffer& framebuffer, bool filled)
{
    // Both modes probe the same points and differ only in the colour expected there, so a triangle
    // filled by mistake fails the hollow probes.
    auto probe = [&](const std::string& what, const double weights[3]) {
        return filled ? framebuffer.filledProbe(what, weights)
                      : framebuffer.backgroundProbe("hollow " + what, weights);
    };
    std::vector<Probe> probes = {probe("centre", centroid)};
    for (int corner = 0; corner < 3; ++corner) {
        double weights[3];
        nearCorner(corner, weights);
        probes.push_back(probe(std::string("inside the ") + cornerNames[corner], weights));
    }
    return probes;
}

std::vector<Probe> filledTriangle(int width, int height)
{
    Framebuffer framebuffer = {width, height};
    std::vector<Probe> probes = framebuffer.surroundings();
    for (const Probe& probe : interior(framebuffer, true))
        probes.push_back(probe);
    return probes;
}

std::vector<Probe> outlinedTriangle(int width, int height)
{
    Framebuffer framebuffer = {width, height};
    std::vector<Probe> probes = framebuffer.surroundings();
    for (const Probe& probe : interior(framebuffer, false))
        probes.push_back(probe);
    // each edge is drawn, coloured half and half by its two corners
    for (int skipped = 0; skipped < 3; ++skipped) {
        double weights[3];
        for (int i = 0; i < 3; ++i)
            weights[i] = i == skipped ? 0.0 : 0.5;
        // The weights 0, 0.5 and 0.5 give the middle of the edge. Facing the red corner that is
        // (-0.25, 0), coloured (0, 128, 128).
        Probe edge = {std::string("edge facing the ") + cornerNames[skipped], 0, 0,
                      to8Bit(mixColours(weights)), true};
        framebuffer.pixelOf(mix(weights), &edge.x, &edge.y);
        probes.push_back(edge);
    }
    return probes;
}

std::vector<Probe> backgroundAroundTriangle(int width, int height)
{
    return Framebuffer{width, height}.surroundings();
}

bool waitForPicture(XClient& client, Window window, const std::vector<Probe>& probes,
                    std::string* report, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each round takes a new capture, and checkProbes() clears the report first. The deadline
        // is looked at only after a failed check, so even a time-out of 0 gets one capture.
        if (checkProbes(client.capture(window), probes, report))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
