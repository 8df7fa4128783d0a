// The commands as a user types them in a terminal on a desktop: inside a
// stand-in desktop session, whose Wayland socket, X display and bus count
// every connection, those that run the program on a server of their own
// reach nothing of the session; and the check itself fails a run that
// reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "build_paths.h"
#include "glfw_under_test.h"
#include "program_run.h"
#include "spawn.h"
#include "stand_in_session.h"
#include "temp_dir.h"
#include "test_environment.h"
#include "xserver.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

CommandRun runWith(std::vector<std::string> env, std::vector<std::string> argv,
                   std::chrono::minutes timeout = std::chrono::minutes(5))
{
    TempDir files;
    SpawnOptions options;
    options.argv = std::move(argv);
    options.env = std::move(env);
    options.workDir = projectDir();
    options.stdoutPath = options.stderrPath = (files.path() / "output").string();
    pid_t pid = spawnChild(options);
    CommandRun run;
    run.status = waitForChild(pid, timeout);
    if (!run.status)
        stopChild(pid);
    run.output = files.read("output");
    return run;
}

// A command typed in a terminal of the session, against the GLFW under
// test where one is given (tools/test --glfw-source): GLFW 3.4 tries
// Wayland first.
CommandRun runInside(const StandInSession& session, std::vector<std::string> argv)
{
    std::map<std::string, std::string> variables = session.variables();
    if (!glfwUnderTest().empty())
        variables["LD_LIBRARY_PATH"] = glfwUnderTest();
    return runWith(environmentWith(variables), std::move(argv));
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
    options.argv = {brambleviewExe()};
    options.env = session.environment();
    options.workDir = projectDir();
    pid_t program = spawnChild(options);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (session.connections().total() == 0 && !hasEnded(program) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    stopChild(program);
    EXPECT_GE(session.connections().wayland + session.connections().x, 1) << session.describeConnections();
}

// The check's own verdict: a command that reaches the session fails the
// run, though it ends with 0 itself, and the run names who connected.
TEST(SessionTest, InStandInSessionFailsARunThatReachedTheSession)
{
    // the program's path as the shell's $0, whatever spaces it holds
    CommandRun run = runWith(environmentWith({}),
                             {IN_STAND_IN_SESSION_EXE, "/bin/sh", "-c", "timeout 30 \"$0\"; true", brambleviewExe()});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Something reached for the user's desktop"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("from " + brambleviewExe()), std::string::npos) << run.output;
}

// What a killed run left in /tmp, scratch directories and an X display's
// lock and socket whose process has ended, goes at the start of the next
// run; what a live process holds stays.
TEST(SessionTest, NextRunRemovesWhatAKilledRunLeft)
{
    SpawnOptions options;
    options.argv = {"/bin/true"};
    pid_t ended = spawnChild(options);
    waitForChild(ended, 20s);
    const std::string dead = std::to_string(ended), live = std::to_string(getpid());
    const fs::path tmp = std::filesystem::temp_directory_path();
    TempDir::writeFile(tmp / ("brambleview-test-" + dead + "-left") / "frames", "");
    TempDir::writeFile(tmp / ("brambleview-runtime." + dead + ".left") / "wayland-0", "");
    TempDir::writeFile(tmp / ("brambleview-test-" + live + "-held") / "frames", "");
    TempDir::writeFile(tmp / ("vgdb-pipe-from-vgdb-to-" + dead + "-by-root-on-host"), "");
    std::string lock;
    int display = 500;
    while (!claimXDisplay(display, &lock))
        ++display;
    // an X server makes its lock read-only, for its owner too
    fs::permissions(lock, fs::perms::owner_write, fs::perm_options::add);
    TempDir::writeFile(lock, "      " + dead + "\n");
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    if (fs::is_directory("/tmp/.X11-unix"))
        TempDir::writeFile(socket, "");

    CommandRun run = runWith(environmentWith({}), {IN_STAND_IN_SESSION_EXE, "/bin/true"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(fs::exists(tmp / ("brambleview-test-" + dead + "-left")));
    EXPECT_FALSE(fs::exists(tmp / ("brambleview-runtime." + dead + ".left")));
    EXPECT_FALSE(fs::exists(tmp / ("vgdb-pipe-from-vgdb-to-" + dead + "-by-root-on-host")));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_TRUE(fs::exists(tmp / ("brambleview-test-" + live + "-held")));
    fs::remove_all(tmp / ("brambleview-test-" + live + "-held"));
}

// The names of the variables in an environment, as `env` prints it.
std::set<std::string> namesIn(const std::string& printed)
{
    std::set<std::string> names;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);)
        names.insert(line.substr(0, line.find('=')));
    return names;
}

// What runs on a server of the tests' own, and what the commands run on
// their private X server, hold none of the variables a desktop session
// sets, by the stand-in's own list, which is not tests/support/session-variables:
// a variable left out there, or a shell that forgets to unset the list,
// shows here whatever the GLFW or the release.
TEST(SessionTest, PrivateServersEnvironmentsHoldNothingOfTheSession)
{
    StandInSession session;
    const std::map<std::string, std::string> theirs = {{"DISPLAY", ":99"}, {"XDG_RUNTIME_DIR", "/private"}};

    SpawnOptions options;
    TempDir files;
    options.argv = {"/usr/bin/env"};
    options.stdoutPath = (files.path() / "env").string();
    // as the tests start a program, from inside the session
    for (const auto& [name, value] : session.variables())
        setenv(name.c_str(), value.c_str(), 1);
    options.env = testEnvironment(theirs);
    for (const auto& [name, value] : session.variables())
        unsetenv(name.c_str());
    waitForChild(spawnChild(options), 20s);
    const std::set<std::string> tests = namesIn(files.read("env"));

    // as the commands run the program on their private X server
    CommandRun shell = runWith(session.environment(), {HEADLESS_RUN_EXE, "--screenshot", (files.path() / "none.png").string(),
                                                       "--", "/usr/bin/env"});
    ASSERT_EQ(shell.status, 0) << shell.output;
    const std::set<std::string> commands = namesIn(shell.output);

    for (const auto& [name, value] : session.variables()) {
        if (name == "DISPLAY" || name == "XDG_RUNTIME_DIR")
            continue;  // the private server's own
        EXPECT_EQ(tests.count(name), 0u) << name << " reaches a program on a test's own server";
        EXPECT_EQ(commands.count(name), 0u) << name << " reaches what the commands run on their private server";
    }
    EXPECT_EQ(shell.output.find(session.variables().at("DISPLAY") + "\n"), std::string::npos) << shell.output;
}

TEST(SessionTest, PicturesAndBenchmarkReachNothingOfTheSession)
{
    StandInSession session;
    TempDir pictures;

    CommandRun taken = runInside(session, {projectDir() + "/tools/pictures", pictures.path().string()});
    EXPECT_EQ(taken.status, 0) << taken.output;
    for (const char* name : {"window-filled.png", "window-outlines.png"}) {
        const std::filesystem::path ours = std::filesystem::path(projectDir()) / "docs" / name;
        const std::filesystem::path taken = pictures.path() / name;
        if (contentOf(taken) == contentOf(ours))
            continue;
        const std::filesystem::path kept = std::filesystem::absolute(std::string("taken-") + name);
        std::error_code ignored;
        std::filesystem::copy_file(taken, kept, std::filesystem::copy_options::overwrite_existing, ignored);
        ADD_FAILURE() << name << " came out otherwise than the README's; the one taken is kept as "
                      << pathOnHost(kept.string());
    }

    CommandRun measured = runInside(session, {projectDir() + "/tools/benchmark", "--quick"});
    EXPECT_EQ(measured.status, 0) << measured.output;
    EXPECT_NE(measured.output.find("| Frames per second, 800 × 600 |"), std::string::npos) << measured.output;

    EXPECT_EQ(session.connections().total(), 0) << session.describeConnections();
    for (const std::string& caller : session.callers())
        ADD_FAILURE() << "from " << caller;
}

}  // namespace
