// Runs the program and the floor by turns on a private X server, each
// watched from outside by the frame probe, and prints the medians as a
// Markdown table. Usage: benchmark [--quick]
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "spawn.h"
#include "test_environment.h"
#include "temp_dir.h"
#include "xserver.h"

namespace {

using Figures = std::map<std::string, double>;

// One side of the comparison. main appends one Figures per completed run, so both sides hold
// equally many by the time medians are taken.
struct Subject {
    const char* name;
    const char* executable;
    std::vector<Figures> runs;
};

// Only differences between such values mean anything; the probe reports its first frame as seconds
// on the same clock, so the two can be subtracted.
double seconds(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// One run of one subject: the probe's report plus what the kernel saw.
bool measure(const XServer& server, const std::string& executable, long frames, long warmup,
             Figures* figures, std::string* renderer)
{
    // Both directories must outlive the child, and scratch also the reading of the report further
    // down.
    TempDir scratch;
    RuntimeDir runtime;
    std::string reportPath = (scratch.path() / "report").string();
    SpawnOptions options;
    options.argv = {executable};
    // The probe reads the BENCH_ values with getenv. With a warmup of 60 and 600 frames, it starts
    // its clocks after swap 60 and stops them after swap 660.
    std::map<std::string, std::string> env = {{"DISPLAY", server.display()},
                                              {"XDG_RUNTIME_DIR", runtime.path().string()},
                                              {"BENCH_REPORT", reportPath},
                                              {"BENCH_FRAMES", std::to_string(frames)},
                                              {"BENCH_WARMUP", std::to_string(warmup)}};
    // The probe replaces glfwSwapBuffers and malloc by defining the same names, which works only
    // if it is loaded ahead of the real ones. This has to precede the building of options.env from
    // env.
    addPreloads({FRAME_PROBE_LIB}, &env);
    options.env = testEnvironment(env);
    options.workDir = projectDir();
    options.stderrPath = (scratch.path() / "stderr").string();

    // the clock is the same steady clock the probe reads (CLOCK_MONOTONIC)
    double start = seconds(std::chrono::steady_clock::now());
    pid_t pid = spawnChild(options);
    rusage usage = {};
    // A healthy child ends by itself, since the probe asks its window to close after the last
    // phase; the limit catches one that hangs.
    std::optional<int> status = waitForChild(pid, std::chrono::minutes(5), &usage);
    if (!status) {
        stopChild(pid);
        std::cerr << executable << " did not end within 5 minutes, and was stopped\n";
        return false;
    }
    if (status != 0) {
        std::cerr << executable << " ended with status " << *status << "\n";
        return false;
    }

    std::ifstream report(reportPath);
    std::string line;
    // Each line splits at its first '=', so a renderer name may itself contain one. The size lines
    // are left out because std::stod would read "800x600" as 800.
    while (std::getline(report, line)) {
        std::string name = line.substr(0, line.find('='));
        std::string value = line.substr(line.find('=') + 1);
        if (name == "renderer")
            *renderer = value;
        else if (name.rfind("size", 0) != 0)
            (*figures)[name] = std::stod(value);
    }
    // The probe writes first_frame in every report, so its absence means nothing was read. Without
    // this check, the subtraction below would create the entry and leave a negative time.
    if (figures->count("first_frame") == 0) {
        std::cerr << executable << " wrote no report\n";
        return false;
    }
    (*figures)["first_frame"] -= start;
    (*figures)["peak_rss"] = static_cast<double>(usage.ru_maxrss);  // KiB
    return true;
}

// Needs at least one run, and throws std::out_of_range if a run lacks the figure.
double median(const std::vector<Figures>& runs, const std::string& name)
{
    std::vector<double> values;
    for (const Figures& run : runs)
        values.push_back(run.at(name));
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // Five runs give the third smallest value, values[2]; four would give the mean of values[1]
    // and values[2].
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string cpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line))
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

// The system, as os-release names it: "Debian GNU/Linux 12 (bookworm)".
std::string systemName()
{
    std::ifstream release("/etc/os-release");
    std::string line;
    while (std::getline(release, line))
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=".
            std::string name = line.substr(12);
            if (name.size() >= 2 && name.front() == '"')
                name = name.substr(1, name.size() - 2);
            return name;
        }
    return "unknown";
}

std::string today()
{
    std::time_t now = std::time(nullptr);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
    return date;
}

// The figure is a key into Figures, and the format must take exactly one double. The scale applies
// only to the printed values: 51200 KiB times 1/1024 prints as 50.0 MiB.
struct Row {
    const char* label;
    const char* figure;
    double scale;
    const char* format;
};

// Each key must be one the probe reports or measure adds, or median throws.
const Row rows[] = {
    {"Start to first presented frame (ms)", "first_frame", 1e3, "%.1f"},
    {"Frames per second, 800 × 600", "fps0", 1, "%.0f"},
    {"CPU time per frame, 800 × 600 (ms)", "cpu_per_frame0", 1e3, "%.3f"},
    {"Frames per second, 1920 × 1080", "fps1", 1, "%.0f"},
    {"CPU time per frame, 1920 × 1080 (ms)", "cpu_per_frame1", 1e3, "%.3f"},
    {"Peak resident memory (MiB)", "peak_rss", 1.0 / 1024, "%.1f"},
    {"Heap allocations per frame, drawing thread, 800 × 600", "allocations_per_frame", 1, "%.2f"},
    {"of them from the executable's own code", "own_allocations_per_frame", 1, "%.2f"},
};

std::string formatted(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const int runs = quick ? 1 : 5;
    const long frames = quick ? 20 : 600;
    // Keep this at 2 or more: after a phase the probe resets its frame count to 1 and increments
    // it before comparing, so a smaller warmup would never match again.
    const long warmup = quick ? 5 : 60;

    XServer server;
    Subject subjects[] = {{"program", brambleviewExe().c_str(), {}}, {"floor", FLOOR_EXE, {}}};
    std::string renderer;
    // The subjects alternate within each round, so a slow drift in the machine's speed falls on
    // both. One failed run ends the benchmark before any table is printed.
    for (int run = 0; run < runs; ++run)
        for (Subject& subject : subjects) {
            Figures figures;
            if (!measure(server, subject.executable, frames, warmup, &figures, &renderer))
                return 1;
            subject.runs.push_back(figures);
        }

    std::cout << "Taken on " << today() << ", " << systemName() << "  \n"
              << "CPU: " << cpuModel() << ", " << std::thread::hardware_concurrency() << " logical CPUs  \n"
              << "GL renderer: " << renderer << "  \n"
              << "Median of " << runs << (runs == 1 ? " run" : " alternating runs") << " each, "
              << frames << " frames measured at each size\n\n"
              << "| Figure | Program | Floor | Program / floor |\n"
              << "|---|---:|---:|---:|\n";
    for (const Row& row : rows) {
        double program = median(subjects[0].runs, row.figure);
        double floor = median(subjects[1].runs, row.figure);
        // A floor of zero, possible for the allocation figures, gets a dash instead of a division
        // by zero.
        std::string ratio = floor > 0 ? formatted("%.2f", program / floor) : "–";
        std::cout << "| " << row.label << " | " << formatted(row.format, program * row.scale) << " | "
                  << formatted(row.format, floor * row.scale) << " | " << ratio << " |\n";
    }
    return 0;
}
