// The commands in tools/ where people stop them and where their systems
// differ: Ctrl-C typed in a terminal during an install, a closed terminal
// or a killed command, a checkout inside another repository, build/ as a
// link, and a system without apt.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "build_paths.h"
#include "frame_hooks.h"
#include "picture.h"
#include "png_image.h"
#include "program_run.h"
#include "spawn.h"
#include "temp_dir.h"
#include "test_environment.h"
#include "wait.h"
#include "x_client.h"
#include "xserver.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string project = projectDir();

// A word no other run has, to find a run's processes by.
std::string uniqueMark()
{
    std::random_device random;
    return "mark" + std::to_string(random()) + std::to_string(getpid());
}

// The processes whose environment holds NAME=VALUE, each as "pid command".
std::vector<std::string> processesWith(const std::string& variable)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (env.find(variable + '\0') == std::string::npos && env.find(variable) != env.size() - variable.size())
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        if (line.find(") Z ") != std::string::npos)
            continue;  // ended, not yet waited for
        found.push_back(pid + " " + command);
    }
    return found;
}

// Waits up to the time-out for the list to come out empty; what is left.
std::vector<std::string> leftAfter(const std::string& variable, std::chrono::seconds timeout)
{
    std::vector<std::string> left;
    for (auto deadline = std::chrono::steady_clock::now() + timeout;; std::this_thread::sleep_for(50ms)) {
        left = processesWith(variable);
        if (left.empty() || std::chrono::steady_clock::now() > deadline)
            return left;
    }
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += word + "; ";
    return text;
}

// A command in a terminal of its own, as typed there: what it printed,
// and its status once it ends.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir)
    {
        pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<char*> args, envp;
            for (const std::string& word : argv)
                args.push_back(const_cast<char*>(word.c_str()));
            args.push_back(nullptr);
            for (const std::string& item : env)
                envp.push_back(const_cast<char*>(item.c_str()));
            envp.push_back(nullptr);
            if (chdir(dir.c_str()) == 0)
                execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~TerminalRun()
    {
        kill(-pid_, SIGKILL);  // whatever the command left in its terminal's group
        waitForChild(pid_, 5s);
        close(terminal_);
    }

    // Reads what the command prints until the text shows, up to the time-out.
    bool waitFor(const std::string& text, std::chrono::seconds timeout = deadline::firstBuild)
    {
        for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
            if (output_.find(text) != std::string::npos)
                return true;
            readFor(100ms);
        }
        return output_.find(text) != std::string::npos;
    }

    // Types a key: ^C is 0x03.
    void type(char key) { (void)!write(terminal_, &key, 1); }

    std::optional<int> waitForExit(std::chrono::seconds timeout)
    {
        for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
            readFor(50ms);
            if (std::optional<int> status = waitForChild(pid_, 0ms))
                return status;
        }
        return std::nullopt;
    }

    const std::string& output() const { return output_; }

private:
    void readFor(std::chrono::milliseconds time)
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(terminal_, &readable);
        timeval wait = {0, static_cast<suseconds_t>(time.count() * 1000)};
        char buffer[4096];
        if (select(terminal_ + 1, &readable, nullptr, nullptr, &wait) > 0) {
            ssize_t got = read(terminal_, buffer, sizeof buffer);
            if (got > 0)
                output_.append(buffer, static_cast<size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int terminal_ = -1;
    std::string output_;
};

struct CommandRun {
    std::optional<int> status;
    std::string output;
};

CommandRun runIn(const std::string& dir, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 std::chrono::seconds timeout = deadline::firstBuild)
{
    TempDir files;
    SpawnOptions options;
    options.argv = argv;
    options.env = env;
    options.workDir = dir;
    options.stdoutPath = options.stderrPath = (files.path() / "output").string();
    pid_t pid = spawnChild(options);
    CommandRun run{waitForChild(pid, timeout), ""};
    stopChild(pid);
    run.output = files.read("output");
    return run;
}

// This checkout's files as they stand, copied into a directory, as an
// archive of it is unpacked.
void copyCheckout(const fs::path& into)
{
    fs::create_directories(into);
    CommandRun copied = runIn(project,
                              {"/bin/sh", "-c", "git -c safe.directory='*' ls-files -z | xargs -0 cp -a --parents -t '"
                                                    + into.string() + "'"},
                              testEnvironment());
    ASSERT_EQ(copied.status, 0) << copied.output;
}

// A directory of stand-in commands, first on PATH.
std::vector<std::string> withCommandsFirst(const TempDir& bin, const std::map<std::string, std::string>& extra = {})
{
    std::map<std::string, std::string> env = extra;
    env["PATH"] = bin.path().string() + ":" + std::getenv("PATH");
    return testEnvironment(env);
}

void writeScript(const TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir.write(name, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Stand-ins for the machine's sudo and apt, which a test never reaches:
// a sudo that runs the command as the user, on the stand-ins' PATH, a
// dpkg-query for which nothing is installed, and an apt-get that does what
// the test says.
void standInForApt(const TempDir& bin, const std::string& aptGet)
{
    writeScript(bin, "sudo", "[ \"$1\" = -v ] || exec \"$@\"\n");
    writeScript(bin, "dpkg-query", "exit 1\n");
    writeScript(bin, "apt-get", aptGet);
}

// A sudo that fails the command that reaches for it: what is installed is
// there already, and nothing of a test's may change the machine.
void noSudo(const TempDir& bin)
{
    writeScript(bin, "sudo", "echo \"sudo $*: a test reached for root\" >&2\nexit 1\n");
}

// The checkout's files copied into a scratch directory, where the commands
// write their build/ (apt's log, a headless run's screenshot), not into
// the user's own.
fs::path scratchCheckout(const TempDir& scratch)
{
    const fs::path checkout = scratch.path() / "brambleview";
    copyCheckout(checkout);
    return checkout;
}

// Ctrl-C during the first install stops the command at once, with 130,
// though the package manager takes no notice of it, as apt does not under
// a sudo that runs it on a terminal of its own.
TEST(CommandsTest, CtrlCDuringAnInstallStopsAtOnce)
{
    TempDir bin, scratch;
    standInForApt(bin, "trap '' INT TERM\necho 'Reading package lists...'\ntouch \"$0.running\"\nsleep 60\n");
    const fs::path checkout = scratchCheckout(scratch);
    TerminalRun run({(checkout / "tools/run").string()}, withCommandsFirst(bin), checkout);
    ASSERT_TRUE(run.waitFor("Installing ")) << run.output();
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !fs::exists(bin.path() / "apt-get.running") && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    run.type('\x03');
    EXPECT_EQ(run.waitForExit(5s), 130) << run.output();
    EXPECT_TRUE(std::regex_search(run.output(), std::regex("Interrupted while installing [0-9]+ packages"))) << run.output();
}

// On a desktop just booted, another package manager holds apt's lists
// lock, on which apt-get update fails at once: the command waits, says so
// once, naming the holder as apt names it, and goes on when it is free.
TEST(CommandsTest, InstallWaitsForAptsListsLock)
{
    TempDir bin, scratch;
    standInForApt(bin, "if [ \"$*\" != \"${*%update}\" ] && [ -e \"$0.held\" ]; then\n"
                       "    echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (packagekitd)'\n"
                       "    exit 100\n"
                       "fi\n"
                       "echo \"$*\" >>\"$0.done\"\n");
    bin.write("apt-get.held", "");
    const fs::path checkout = scratchCheckout(scratch);
    const std::string install = "source tools/stopping.sh && source tools/checkout.sh && source tools/packages.sh && install_missing weston && echo installed";
    SpawnOptions options;
    options.argv = {"/bin/bash", "-c", install};
    options.env = withCommandsFirst(bin);
    options.workDir = checkout.string();
    options.stdoutPath = options.stderrPath = (scratch.path() / "output").string();
    pid_t command = spawnChild(options);
    const std::string waiting = "Waiting for another package manager (packagekitd, process 4242) to finish ...\n";
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         scratch.read("output").find(waiting) == std::string::npos && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(3s);  // held a while longer, as a package manager would
    EXPECT_FALSE(hasEnded(command)) << scratch.read("output");
    fs::remove(bin.path() / "apt-get.held");
    EXPECT_EQ(waitForChild(command, 30s), 0) << scratch.read("output");
    stopChild(command);
    const std::string output = scratch.read("output");
    EXPECT_NE(output.find(waiting), std::string::npos) << output;
    EXPECT_EQ(output.find(waiting), output.rfind(waiting)) << "said more than once:\n" << output;
    EXPECT_NE(output.find("installed\n"), std::string::npos) << output;
    // with or without Recommends, as the run was asked
    EXPECT_TRUE(std::regex_search(bin.read("apt-get.done"), std::regex("install -y --(no-)?install-recommends weston")))
        << bin.read("apt-get.done");
}

// Installs weston in the scratch checkout through the commands' own code,
// against the stand-ins: what it printed, and its status.
CommandRun installWeston(const TempDir& bin, const fs::path& checkout)
{
    return runIn(checkout.string(),
                 {"/bin/bash", "-c", "source tools/stopping.sh && source tools/checkout.sh && source tools/packages.sh "
                                     "&& install_missing weston && echo installed"},
                 withCommandsFirst(bin));
}

// Offline, apt's last lines say only that no package could be found; the
// command names the mirror it could not reach, and apt's reason, in one
// line of its own, and where the log is. It does so at once: where no
// source answered, apt is asked to take only the packages it has kept,
// rather than to try each download again and again for minutes, as apt
// from Debian 13 on does (the stand-in waits for good there). Its update
// says so of many sources, as a machine with many does, in more lines than
// a pipe holds.
TEST(CommandsTest, UnreachableMirrorIsNamedInOneLineAtOnce)
{
    TempDir bin, scratch;
    // as apt-get update and install say it, offline: update still ends with 0
    standInForApt(bin, "case \"$*\" in *update*)\n"
                       "    for i in $(seq 2000); do\n"
                       "        echo \"Err:$i http://mirror.test/debian bookworm InRelease\"\n"
                       "        echo \"  Temporary failure resolving 'mirror.test'\"\n"
                       "    done\n"
                       "    echo 'W: Some index files failed to download.'; exit 0 ;;\n"
                       "*--no-download*) echo 'E: Unable to locate package weston'; exit 100 ;;\n"
                       "esac\n"
                       "sleep 600\n");
    const fs::path checkout = scratchCheckout(scratch);
    CommandRun run = runIn(checkout.string(),
                           {"/bin/bash", "-c", "source tools/stopping.sh && source tools/checkout.sh && "
                                               "source tools/packages.sh && install_missing weston && echo installed"},
                           withCommandsFirst(bin), 120s);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Could not reach the Debian mirror http://mirror.test/debian (Temporary failure "
                              "resolving 'mirror.test'), so nothing could be installed. Connect to the network"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("the whole log is in build/apt.log.\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("E: Unable to locate package"), std::string::npos) << "apt's tail instead:\n"
                                                                                  << run.output;
}

// Where a source answered, the install is apt's own; when it fails, the
// command says what to type as root to install what it would have, with
// or without Recommends, as it installs.
TEST(CommandsTest, FailedInstallSaysWhatToTypeAsRoot)
{
    TempDir bin, scratch;
    standInForApt(bin, "case \"$*\" in *update*)\n"
                       "    echo 'Hit:1 http://mirror.test/debian bookworm InRelease'; exit 0 ;;\n"
                       "*--no-download*) echo 'asked for the kept packages alone'; exit 100 ;;\n"
                       "esac\n"
                       "echo 'E: Unable to locate package weston'; exit 100\n");
    const fs::path checkout = scratchCheckout(scratch);
    CommandRun run = installWeston(bin, checkout);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("E: Unable to locate package weston\n"), std::string::npos) << run.output;
    // as the run installs, as a desktop does where it is asked to (--recommends)
    const char* recommends = std::getenv("BRAMBLEVIEW_INSTALL_RECOMMENDS") != nullptr ? "--install-recommends"
                                                                                      : "--no-install-recommends";
    EXPECT_NE(run.output.find(std::string("To install them yourself, as root: apt-get install ") + recommends
                              + " weston\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("kept packages alone"), std::string::npos) << run.output;
}

// build/apt.log keeps each install's record, the earlier ones too.
TEST(CommandsTest, AptsLogKeepsEveryInstall)
{
    TempDir bin, scratch;
    standInForApt(bin, "echo \"apt-get $*\"\n");
    const fs::path checkout = scratchCheckout(scratch);
    ASSERT_EQ(installWeston(bin, checkout).status, 0);
    ASSERT_EQ(installWeston(bin, checkout).status, 0);
    std::ifstream file(checkout / "build/apt.log");
    std::ostringstream read;
    read << file.rdbuf();
    const std::string log = read.str();
    const std::regex install("== [0-9-]+ [0-9:]+, tools/[^:]*: apt-get install [^\n]*weston\n"
                             "apt-get [^\n]*update\napt-get [^\n]*install [^\n]*weston\n");
    const auto found = std::distance(std::sregex_iterator(log.begin(), log.end(), install), std::sregex_iterator());
    EXPECT_EQ(found, 2) << log;
}

// --help says how each command is used, with status 0, and starts nothing.
// A command typed wrongly says what was wrong, then how it is used, with
// status 2, and starts nothing either.
TEST(CommandsTest, HelpSaysHowAndWrongArgumentsSayWhatIsWrong)
{
    TempDir bin, scratch;
    noSudo(bin);
    const fs::path checkout = scratchCheckout(scratch);
    for (const char* command : {"run", "test", "pictures", "benchmark"}) {
        SCOPED_TRACE(command);
        const std::string name = std::string("tools/") + command;
        CommandRun run = runIn(checkout.string(), {(checkout / name).string(), "--help"}, withCommandsFirst(bin));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(run.output.rfind("usage: " + name, 0), 0u) << run.output;
        EXPECT_FALSE(fs::exists(checkout / "build")) << "it started something:\n" << run.output;
    }
    const struct {
        std::vector<std::string> typed;
        const char* said;
    } wrong[] = {
        {{"tools/run", ""}, "tools/run: it takes no arguments but --help, and was given: ''\n"},
        {{"tools/run", "--help", "extra"}, "tools/run: it takes no arguments but --help, and was given: --help extra\n"},
        {{"tools/run", "--bogus"}, "tools/run: it takes no arguments but --help, and was given: --bogus\n"},
        {{"tools/test", "--bogus"}, "tools/test: unknown option '--bogus'\n"},
        {{"tools/test", "--help", "--filter", "x"}, "tools/test: --help goes alone\n"},
        {{"tools/test", "--filter"}, "tools/test: --filter needs a value\n"},
        {{"tools/test", "--mirror", "http://mirror.test/debian"}, "tools/test: --mirror, --recommends and --as-user go with --debian\n"},
        {{"tools/pictures", "a", "b"}, "tools/pictures: it takes one directory at most, and was given: a b\n"},
        {{"tools/pictures", "--bogus"}, "tools/pictures: unknown option '--bogus'\n"},
        {{"tools/benchmark", "--quick", "extra"}, "tools/benchmark: it takes --quick or --help alone, and was given: --quick extra\n"},
    };
    for (const auto& typed : wrong) {
        SCOPED_TRACE(typed.said);
        std::vector<std::string> argv = typed.typed;
        argv[0] = (checkout / argv[0]).string();
        CommandRun run = runIn(checkout.string(), argv, withCommandsFirst(bin));
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_EQ(run.output.rfind(typed.said, 0), 0u) << run.output;
        EXPECT_NE(run.output.find("usage: " + typed.typed[0]), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(checkout / "build")) << "it started something:\n" << run.output;
    }
}

// The tests a run skipped are named with their reasons among the last
// lines. One that this machine cannot run fails a user's run no more, and
// CI's still; any other skip fails either.
TEST(CommandsTest, SkipsAreNamedAndFailWhereTheyShould)
{
    TempDir scratch;
    const fs::path checkout = scratchCheckout(scratch);
    const struct {
        const char* reason;
        const char* ci;
        bool fails;
    } cases[] = {{"this machine makes no namespaces for a bootstrap", "", false},
                 {"this machine makes no namespaces for a bootstrap", "true", true},
                 {"the system's GLFW has no Wayland", "", true}};
    for (const auto& skip : cases) {
        SCOPED_TRACE(std::string(skip.reason) + ", CI=" + skip.ci);
        TempDir::writeFile(checkout / "build/test/Testing/Temporary/LastTest.log",
                           "12/95 Testing: CommandsTest.Skipping\n12/95 Test: CommandsTest.Skipping\nOutput:\n"
                           "[ RUN      ] CommandsTest.Skipping\n/x/commands_test.cpp:547: Skipped\n"
                           + std::string(skip.reason) + "\n\n[  SKIPPED ] CommandsTest.Skipping (2 ms)\n"
                           "13/95 Test: CommandsTest.Passing\nOutput:\n[       OK ] CommandsTest.Passing\n");
        CommandRun run = runIn(checkout.string(),
                               {"/bin/bash", "-c", "source tools/build.sh; if skips_fail test; then echo fails; fi; say_skips"},
                               testEnvironment({{"CI", skip.ci}}));
        EXPECT_EQ(run.output, (skip.fails ? "fails\n" : "") + std::string("Skipped: CommandsTest.Skipping: ")
                                  + skip.reason + "\n");
    }
}

struct Stop {
    const char* name;
    int signal;
    bool wholeGroup;  // as a closed terminal sends it, or to the command alone
};

void PrintTo(const Stop& stop, std::ostream* os)
{
    *os << stop.name;
}

class CommandStoppedTest : public ::testing::TestWithParam<Stop> {};

// However tools/run is stopped while its window shows on its private X
// server, nothing it started runs on: not the server, not the program.
// Asked to end, it also leaves no files behind. The program is held still
// after its first frame, so the command is sure to be waiting on it.
TEST_P(CommandStoppedTest, HeadlessRunLeavesNothingRunning)
{
    const Stop& stop = GetParam();
    TempDir scratch, place, bin;
    noSudo(bin);
    const fs::path checkout = scratchCheckout(place);
    FrameHooks hooks;
    hooks.holdAfter(1);
    ProgramOptions carrier;
    hooks.addTo(&carrier);
    addPreloads(carrier.preload, &carrier.env);
    const std::string mark = uniqueMark();
    carrier.env["TMPDIR"] = scratch.path().string();
    carrier.env["BRAMBLEVIEW_TEST_MARK"] = mark;
    SpawnOptions options;
    options.argv = {(checkout / "tools/run").string()};
    options.env = withCommandsFirst(bin, carrier.env);
    options.workDir = checkout.string();
    pid_t command = spawnChild(options);
    ASSERT_TRUE(hooks.waitUntilHeld(deadline::firstBuild)) << "no frame came (" << loadNow() << ")";
    std::this_thread::sleep_for(300ms);
    kill(stop.wholeGroup ? -command : command, stop.signal);
    std::optional<int> status = waitForChild(command, 10s);
    hooks.release();  // a program cut off from its display notices once it draws again
    EXPECT_TRUE(status.has_value()) << "tools/run did not end";
    const std::vector<std::string> left = leftAfter("BRAMBLEVIEW_TEST_MARK=" + mark, 10s);
    EXPECT_TRUE(left.empty()) << "still running: " << joined(left);
    if (stop.signal != SIGKILL) {
        EXPECT_EQ(status, 130);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            files.push_back(entry.path().filename().string());
        EXPECT_TRUE(files.empty()) << "left in TMPDIR: " << joined(files);
    }
    stopChild(command);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandStoppedTest,
                         ::testing::Values(Stop{"CtrlC", SIGINT, true}, Stop{"TerminalClosed", SIGHUP, true},
                                           Stop{"Terminated", SIGTERM, false},
                                           Stop{"Killed", SIGKILL, false}),
                         [](const ::testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// tools/run on a desktop's own display, stopped as a service manager or
// a test stops it: it ends at once, and the program with it.
TEST(CommandsTest, RunEndsWithTheProgramOnSigterm)
{
    XServer desktop;
    XClient user(desktop.display());
    TempDir place, bin;
    noSudo(bin);
    const fs::path checkout = scratchCheckout(place);
    const std::string mark = "BRAMBLEVIEW_TEST_MARK=" + uniqueMark();
    SpawnOptions options;
    options.argv = {(checkout / "tools/run").string()};
    options.env = withCommandsFirst(bin, {{"DISPLAY", desktop.display()},
                                          {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}});
    options.workDir = checkout.string();
    pid_t command = spawnChild(options);
    ASSERT_NE(user.waitForWindow(windowTitle, deadline::firstBuild), None) << loadNow();
    kill(command, SIGTERM);
    EXPECT_EQ(waitForChild(command, 5s), 130);
    const std::vector<std::string> left = leftAfter(mark, 5s);
    EXPECT_TRUE(left.empty()) << "still running: " << joined(left);
    stopChild(command);
}

// The same, as a repository of its own with one commit.
void copyCheckoutAsRepository(const fs::path& into)
{
    copyCheckout(into);
    CommandRun committed = runIn(into, {"/bin/sh", "-c", "git init -q && git add -A && git -c user.name=test "
                                                         "-c user.email=test@localhost commit -q -m copy"},
                                 testEnvironment({{"GIT_CONFIG_GLOBAL", "/dev/null"}}));
    ASSERT_EQ(committed.status, 0) << committed.output;
}

// An archive of the checkout unpacked inside another repository: the
// Debian run, which tests the checkout's last commit, fails at once,
// saying so, rather than bootstrapping and then failing in git.
TEST(CommandsTest, DebianRunInAnArchiveInsideAnotherRepositoryFailsAtOnce)
{
    TempDir outer;
    ASSERT_EQ(runIn(outer.path(), {"/usr/bin/git", "init", "-q"}, testEnvironment()).status, 0);
    copyCheckout(outer.path() / "brambleview");
    CommandRun run = runIn(outer.path() / "brambleview", {"tools/test", "--debian", "13"}, testEnvironment(), 30s);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("this checkout has no git repository of its own"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Bootstrapping"), std::string::npos) << run.output;
}

// build/ as a link to another disk: git does not list it, and a run as
// root in a checkout that is another user's gives back what it wrote
// there, as it does in a build/ of the checkout's own.
TEST(CommandsTest, BuildAsALinkStaysOutOfGitAndIsGivenBack)
{
    TempDir place, elsewhere;
    const fs::path checkout = place.path() / "brambleview";
    copyCheckoutAsRepository(checkout);
    fs::create_symlink(elsewhere.path(), checkout / "build");
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(runIn(place.path(), {"/bin/chown", "-R", "nobody:", checkout.string(), elsewhere.path().string()},
                        testEnvironment()).status, 0);
    }
    // tools/pictures builds the program into build/app and takes the pictures into docs/
    CommandRun run = runIn(checkout, {"tools/pictures"}, testEnvironment(), 300s);
    ASSERT_EQ(run.status, 0) << run.output;
    if (asRoot) {
        CommandRun owned = runIn(elsewhere.path(), {"/usr/bin/find", ".", "!", "-user", "nobody"}, testEnvironment());
        EXPECT_EQ(owned.output, "") << "root's files in the linked build/";
    }
    CommandRun status = runIn(checkout, {"/usr/bin/git", "-c", "safe.directory=*", "status", "--porcelain"},
                              testEnvironment());
    EXPECT_EQ(status.output, "") << "git status in the checkout";
}

// The Debian mirror and proxy of a throwaway system are this machine's,
// read from its apt sources and settings, here a test's own through
// APT_CONFIG; a machine with no Debian sources is told to name a mirror.
TEST(CommandsTest, DebianSystemTakesThisMachinesMirrorAndProxy)
{
    TempDir apt;
    fs::create_directories(apt.path() / "empty");
    apt.write("debian.list", "deb http://mirror.test:3142/debian trixie main\n"
                             "deb http://mirror.test:3142/debian-security trixie-security main\n");
    apt.write("other.list", "deb http://elsewhere.test/ubuntu noble main\n");
    apt.write("nosecurity.list", "deb http://mirror.test:3142/debian sid main\n");
    auto mirrorsWith = [&](const std::string& list) {
        const std::string settings =
            apt.write("apt.conf", "Dir::Etc::sourcelist \"" + (apt.path() / list).string() + "\";\n"
                                  "Dir::Etc::sourceparts \"" + (apt.path() / "empty").string() + "\";\n"
                                  // none of the machine's own settings, a proxy among them
                                  "Dir::Etc::parts \"" + (apt.path() / "empty").string() + "\";\n"
                                  "Dir::Etc::main \"/dev/null\";\n"
                                  "Acquire::http::Proxy \"http://proxy.test:8080\";\n");
        return runIn(project,
                     {"/bin/bash", "-c",
                      "set -euo pipefail; source tools/stopping.sh; source tools/packages.sh; source tools/debian.sh;"
                      " find_release 14; choose_mirrors; release_sources; proxy_settings"},
                     testEnvironment({{"APT_CONFIG", settings}, {"http_proxy", ""}, {"https_proxy", ""},
                                      {"HTTP_PROXY", ""}, {"HTTPS_PROXY", ""}}),
                     60s);
    };
    CommandRun debian = mirrorsWith("debian.list");
    EXPECT_EQ(debian.status, 0) << debian.output;
    EXPECT_EQ(debian.output, "deb http://mirror.test:3142/debian forky main\n"
                             "deb http://mirror.test:3142/debian forky-updates main\n"
                             "deb http://mirror.test:3142/debian-security forky-security main\n"
                             "Acquire::http::Proxy \"http://proxy.test:8080\";\n");
    // sources without a security suite, as unstable's: the one beside the archive
    CommandRun unstable = mirrorsWith("nosecurity.list");
    EXPECT_EQ(unstable.status, 0) << unstable.output;
    EXPECT_NE(unstable.output.find("deb http://mirror.test:3142/debian-security forky-security main\n"),
              std::string::npos)
        << unstable.output;
    CommandRun other = mirrorsWith("other.list");
    EXPECT_EQ(other.status, 1) << other.output;
    EXPECT_NE(other.output.find("has no Debian sources to take a mirror from; name one with --mirror URL"),
              std::string::npos)
        << other.output;
}

// A bootstrap that fails, as from a mirror without the security suite,
// fails the command at once with mmdebstrap's own reason, and leaves
// nothing that a later run would take for a base.
TEST(CommandsTest, FailedBootstrapSaysWhyAndLeavesNoBase)
{
    // a system is bootstrapped in namespaces of its own, which the kernel
    // does not make everywhere, as in a chroot whose root is no mount point
    const CommandRun made =
        runIn(project,
              geteuid() == 0 ? std::vector<std::string>{"/usr/bin/unshare", "--mount", "--propagation", "private", "true"}
                             : std::vector<std::string>{"/usr/bin/unshare", "--user", "--map-root-user", "true"},
              testEnvironment());
    if (made.status != 0)
        GTEST_SKIP() << "this machine makes no namespaces for a bootstrap: " << made.output;
    TempDir bin, scratch;
    writeScript(bin, "mmdebstrap",
                "for arg; do case $arg in *.partial) echo 'half a base' >\"$arg\" ;; esac; done\n"
                "echo \"E: The repository 'http://mirror.test/debian-security trixie-security Release' does not have a "
                "Release file.\"\nexit 1\n");
    const std::string base = (scratch.path() / "base.tar").string();
    CommandRun run = runIn(project,
                           {"/bin/bash", "-c",
                            "source tools/stopping.sh && source tools/packages.sh && source tools/debian.sh && find_release 13"
                            " && archive=http://mirror.test/debian security_archive=http://mirror.test/debian-security"
                            " && bootstrap_base \"$0\" && echo 'went on'",
                            base},
                           withCommandsFirst(bin), 60s);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("E: The repository 'http://mirror.test/debian-security trixie-security Release' does "
                              "not have a Release file.\nmmdebstrap failed; the whole log is in " + base + ".log"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("went on"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(base)) << "a base was left";
    EXPECT_FALSE(fs::exists(base + ".partial")) << "half a base was left";
}

// A headless tools/run where a shader does not build, as a newcomer's first
// edit may leave it: the window draws its background alone, which is its
// first frame, so the picture is taken at once and the shader's lines are
// all the run has to say beyond its own.
TEST(CommandsTest, HeadlessRunOfABrokenShaderTakesTheBackground)
{
    TempDir bin, place;
    noSudo(bin);
    const fs::path checkout = scratchCheckout(place);
    TempDir::writeFile(checkout / "src/shaders/shader.fs", "#version 330 core\nthis does not compile\n");
    CommandRun run = runIn(checkout, {(checkout / "tools/run").string()}, withCommandsFirst(bin), 300s);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("ERROR::SHADER::FRAGMENT::COMPILATION_FAILED\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Brambleview exited with status 0.\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("showed no frame"), std::string::npos) << run.output;
    const Image picture = readPng((checkout / "build/screenshot.png").string());
    ASSERT_FALSE(picture.pixels.empty()) << "no screenshot";
    EXPECT_TRUE(std::all_of(picture.pixels.begin(), picture.pixels.end(),
                            [](const Rgb& pixel) { return matches(pixel, backgroundColour(), backgroundTolerance); }))
        << "the screenshot is not the background alone";
}

// A system without apt or dpkg, as another distribution is: where all the
// program needs is there, tools/run builds and runs it; where something is
// not, it names it by what it is, and offers no apt-get line.
TEST(CommandsTest, SystemWithoutAptIsCheckedByWhatItHas)
{
    TempDir bin;
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("apt", 0) == 0 || name.rfind("dpkg", 0) == 0 || fs::exists(bin.path() / name))
                continue;
            fs::create_symlink(entry.path(), bin.path() / name);
        }
    }
    std::vector<std::string> env = testEnvironment({{"PATH", bin.path().string()}});
    TempDir place;
    const fs::path checkout = scratchCheckout(place);
    CommandRun run = runIn(checkout, {(checkout / "tools/run").string()}, env, 300s);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Brambleview exited with status 0."), std::string::npos) << run.output;

    fs::remove(bin.path() / "glad");
    run = runIn(checkout, {(checkout / "tools/run").string()}, env, 60s);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("This system has no apt to install what is missing: the glad command (glad 2)."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("apt-get"), std::string::npos) << run.output;
}

}  // namespace
