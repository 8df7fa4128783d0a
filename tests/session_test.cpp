// The commands as a user types them in a terminal on a desktop: inside a
// stand-in desktop session, whose Wayland socket, X display and bus count
// every connection, those that run the program on a server of their own
// reach nothing of the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "spawn.h"
#include "stand_in_session.h"
#include "temp_dir.h"

using namespace std::chrono_literals;

namespace {

std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

struct CommandRun {
    std::optional<int> status;
    std::string output;  // standard output and error together
};

CommandRun runInside(const StandInSession& session, std::vector<std::string> argv,
                     std::chrono::minutes timeout = std::chrono::minutes(5))
{
    TempDir files;
    SpawnOptions options;
    options.argv = std::move(argv);
    options.env = session.environment();
    options.workDir = PROJECT_DIR;
    options.stdoutPath = options.stderrPath = (files.path() / "output").string();
    pid_t pid = spawnChild(options);
    CommandRun run;
    run.status = waitForChild(pid, timeout);
    if (!run.status)
        stopChild(pid);
    run.output = files.read("output");
    return run;
}

// The control: the program itself, handed the session's variables as a
// terminal there has them, goes to the session's compositor or display,
// and the stand-in counts it. So a count of 0 elsewhere means something.
// What the program does once the stand-in has hung up on it depends on
// the GLFW; it is stopped.
TEST(SessionTest, ProgramGivenTheSessionsVariablesReachesIt)
{
    StandInSession session;
    SpawnOptions options;
    options.argv = {BRAMBLEVIEW_EXE};
    options.env = session.environment();
    options.workDir = PROJECT_DIR;
    pid_t program = spawnChild(options);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (session.connections().total() == 0 && !hasEnded(program) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    stopChild(program);
    EXPECT_GE(session.connections().wayland + session.connections().x, 1) << session.describeConnections();
}

TEST(SessionTest, PicturesAndBenchmarkReachNothingOfTheSession)
{
    StandInSession session;
    TempDir pictures;

    CommandRun taken = runInside(session, {PROJECT_DIR "/tools/pictures", pictures.path().string()});
    EXPECT_EQ(taken.status, 0) << taken.output;
    for (const char* name : {"window-filled.png", "window-outlines.png"}) {
        EXPECT_EQ(contentOf(pictures.path() / name), contentOf(std::filesystem::path(PROJECT_DIR) / "docs" / name))
            << name << " came out otherwise than the README's";
    }

    CommandRun measured = runInside(session, {PROJECT_DIR "/tools/benchmark", "--quick"});
    EXPECT_EQ(measured.status, 0) << measured.output;
    EXPECT_NE(measured.output.find("| Frames per second, 800 × 600 |"), std::string::npos) << measured.output;

    EXPECT_EQ(session.connections().total(), 0) << session.describeConnections();
}

}  // namespace
