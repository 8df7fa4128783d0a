// The built program under bad shader files, strain and a lost display: it
// never crashes, says exactly what went wrong and keeps its memory flat.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "build_paths.h"
#include "glfw_under_test.h"
#include "program_test.h"

namespace {

const std::string projectShaders = projectDir() + "/src/shaders/";

std::string projectFile(const std::string& name)
{
    std::ifstream file(projectShaders + name, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> kindsOf(const std::vector<ShaderMessage>& messages)
{
    std::vector<std::string> kinds;
    for (const ShaderMessage& message : messages)
        kinds.push_back(message.kind);
    return kinds;
}

// The project's shader directory, copied into a scratch directory, with one thing wrong.
struct BadShaders {
    const char* name;
    std::function<void(const TempDir& root)> spoil;
    std::vector<std::string> messages;  // kinds, in order
    bool drawsTriangle;
    std::function<void(const std::vector<ShaderMessage>&)> checkTexts;
};

void PrintTo(const BadShaders& row, std::ostream* os)
{
    *os << row.name;
}

const std::vector<std::string> everythingFails = {"READ", "VERTEX", "FRAGMENT", "PROGRAM"};

void expectOpenFailure(const std::vector<ShaderMessage>& messages)
{
    EXPECT_EQ(messages.at(0).text, streamFailureText());
}

void remove(const TempDir& root, const char* name)
{
    std::filesystem::remove(root.path() / "src/shaders" / name);
}

const char* const unlinkableVertex = R"(#version 330 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec3 aColor;
uniform float hOffset;
out vec4 ourColor;  // the fragment stage takes a vec3
void main() { gl_Position = vec4(aPos.x * hOffset, aPos.yz, 1.0); ourColor = vec4(aColor, 1.0); }
)";

const char* const vertexWithoutOffset = R"(#version 330 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec3 aColor;
out vec3 ourColor;
void main() { gl_Position = vec4(aPos, 1.0); ourColor = aColor; }
)";

std::string manyErrors()
{
    std::string source = "#version 330 core\nvoid main() {\n";
    for (int i = 0; i < 60; ++i)
        source += "    float f" + std::to_string(i) + " = undeclared" + std::to_string(i) + ";\n";
    return source + "    gl_Position = vec4(0.0);\n}\n";
}

// Tens of megabytes of valid GLSL: the project's vertex stage behind a long comment block.
std::string hugeVertexShader()
{
    std::string source = projectFile("shader.vs");
    std::string padding;
    padding.reserve(32 << 20);
    for (int line = 0; padding.size() < (30u << 20); ++line)
        padding += "// generated padding, line " + std::to_string(line) + ", to make the file large\n";
    return source.insert(source.find("void main()"), padding);
}

std::string binaryGarbage()
{
    std::mt19937 bytes(12345);
    std::string garbage(8192, '\0');
    for (char& c : garbage)
        c = static_cast<char>(1 + bytes() % 255);  // no NUL: GL reads it all
    return garbage;
}

const BadShaders badShaderRows[] = {
    {"MissingVertexFile", [](const TempDir& root) { remove(root, "shader.vs"); },
     everythingFails, false, expectOpenFailure},
    {"MissingFragmentFile", [](const TempDir& root) { remove(root, "shader.fs"); },
     everythingFails, false, expectOpenFailure},
    {"DanglingSymbolicLink",
     [](const TempDir& root) {
         remove(root, "shader.vs");
         std::filesystem::create_symlink("nowhere.vs", root.path() / "src/shaders/shader.vs");
     },
     everythingFails, false, expectOpenFailure},
    {"DirectoryInPlaceOfAFile",
     [](const TempDir& root) {
         remove(root, "shader.fs");
         std::filesystem::create_directory(root.path() / "src/shaders/shader.fs");
     },
     everythingFails, false,
     [](const std::vector<ShaderMessage>& messages) {
         EXPECT_NE(messages.at(0).text.find("Is a directory"), std::string::npos) << messages.at(0).text;
     }},
    {"ZeroLengthFragmentFile", [](const TempDir& root) { root.write("src/shaders/shader.fs", ""); },
     {"FRAGMENT", "PROGRAM"}, false, nullptr},
    {"BinaryGarbage", [](const TempDir& root) { root.write("src/shaders/shader.vs", binaryGarbage()); },
     {"VERTEX", "PROGRAM"}, false, nullptr},
    {"HugeValidFile", [](const TempDir& root) { root.write("src/shaders/shader.vs", hugeVertexShader()); },
     {}, true, nullptr},
    {"StagesThatDoNotLink", [](const TempDir& root) { root.write("src/shaders/shader.vs", unlinkableVertex); },
     {"PROGRAM"}, false, nullptr},
    {"CompileLogOver511Characters",
     [](const TempDir& root) { root.write("src/shaders/shader.vs", manyErrors()); },
     {"VERTEX", "PROGRAM"}, false,
     [](const std::vector<ShaderMessage>& messages) { EXPECT_EQ(messages.at(0).text.size(), 511u); }},
    {"FragmentSourceInTheVertexFile",
     [](const TempDir& root) { root.write("src/shaders/shader.vs", projectFile("shader.fs")); },
     {}, false, nullptr},  // GL accepts it as a vertex stage that places nothing
    {"NoOffsetUniform", [](const TempDir& root) { root.write("src/shaders/shader.vs", vertexWithoutOffset); },
     {}, true, nullptr},
};

class BadShaderTest : public ProgramTest, public ::testing::WithParamInterface<BadShaders> {};

TEST_P(BadShaderTest, RunsOnAndPrintsExactlyWhatWentWrong)
{
    const BadShaders& row = GetParam();
    TempDir root;
    root.write("src/shaders/shader.vs", projectFile("shader.vs"));
    root.write("src/shaders/shader.fs", projectFile("shader.fs"));
    row.spoil(root);

    ProgramOptions options;
    options.workDir = root.path().string();
    std::unique_ptr<ProgramRun> run = start(options);
    Window window = waitForWindowOf(client, *run);
    ASSERT_NE(window, None);
    // the first frame comes after the shaders are built, so the output is complete
    std::string report;
    EXPECT_TRUE(waitForPicture(client, window,
                               row.drawsTriangle ? filledTriangle(800, 600) : backgroundAroundTriangle(800, 600),
                               &report, 60s))
        << report;
    client.requestClose(window);
    EXPECT_TRUE(endsWithStatus(*run, 0));

    std::string output = run->standardOutput();
    std::string error;
    std::vector<ShaderMessage> messages = parseShaderMessages(output, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(kindsOf(messages), row.messages) << output;
    for (const ShaderMessage& message : messages) {
        EXPECT_LE(message.text.size(), 511u) << message.kind;
        if (message.kind != "READ") {
            EXPECT_FALSE(message.text.empty()) << message.kind << " failure without the driver's log";
        }
    }
    if (row.checkTexts)
        row.checkTexts(messages);
}

INSTANTIATE_TEST_SUITE_P(Shaders, BadShaderTest, ::testing::ValuesIn(badShaderRows),
                         [](const ::testing::TestParamInfo<BadShaders>& info) {
                             return std::string(info.param.name);
                         });

#ifdef BRAMBLEVIEW_SANITIZE
// AddressSanitizer holds freed blocks in quarantine, so memory grows
// regardless; LeakSanitizer checks for leaks when the program ends.
constexpr bool memoryShowsLeaks = false;
#else
constexpr bool memoryShowsLeaks = true;
#endif

// What the program's allocations occupy: resident memory less the mapped
// files, which the kernel pages in and out on its own.
long allocatedKiB(const ProgramRun& run)
{
    return run.memoryKiB("RssAnon") + run.memoryKiB("RssShmem");
}

TEST_F(ProgramTest, ThousandsOfResizesAndTogglesLeaveMemoryFlat)
{
    ProgramOptions options;
    // The driver's buffers for each window size are larger than malloc's
    // threshold for mapping a block of its own, but malloc raises that
    // threshold as such blocks are freed and then keeps them on its heap,
    // whose top moves with the order of frees. Held at its default, every
    // such buffer is mapped and returned alone.
    options.env["GLIBC_TUNABLES"] = "glibc.malloc.mmap_threshold=131072";
    std::unique_ptr<ProgramRun> run;
    Window window = startShowingTriangle(&run, options);
    ASSERT_NE(window, None);

    // One unit of work is a resize and then four frames drawn; outlines go
    // on or off every 25 units. A round is the same 200 units every time.
    // Paced in frames, a round leaves the driver's memory as it found it;
    // resizes sent faster than frames are drawn leave it megabytes apart
    // from one round to the next.
    const int unitsPerRound = 200;
    const long framesPerUnit = 4;
    auto rounds = [&](int count) {
        for (int round = 0; round < count; ++round) {
            std::mt19937 sizes(2024);
            for (int unit = 0; unit < unitsPerRound; ++unit) {
                int width = 100 + static_cast<int>(sizes() % 900);
                int height = 80 + static_cast<int>(sizes() % 720);
                client.resize(window, width, height);
                if (!hooks.waitForFrames(framesPerUnit))
                    return false;
                if (unit % 25 == 0) {
                    client.pressKey(unit % 50 == 0 ? XK_Return : XK_BackSpace);
                    bool drawn = hooks.waitForFrames(2);
                    client.releaseKey(unit % 50 == 0 ? XK_Return : XK_BackSpace);
                    if (!drawn)
                        return false;
                }
            }
        }
        client.resize(window, 800, 600);
        tap(XK_BackSpace);
        expectPicture(window, filledTriangle(800, 600));
        return true;
    };

    // A leak grows with the work done, the driver's own memory does not.
    // Built to catch a leak of 4 KiB a unit (1 KiB a frame, or 4 KiB a
    // resize): after a warm-up, one round and then three must each grow by
    // less than half of that a unit. Failing only when both do keeps a
    // one-off move of the driver's memory from failing the test.
    const double halfTheLeakCaught = 2.0;  // KiB a unit
    ASSERT_TRUE(rounds(1)) << "the program stopped drawing";
    long warm = allocatedKiB(*run);
    ASSERT_TRUE(rounds(1)) << "the program stopped drawing";
    long afterOne = allocatedKiB(*run);
    ASSERT_TRUE(rounds(3)) << "the program stopped drawing";
    long afterThree = allocatedKiB(*run);
    ASSERT_GT(afterThree, 0) << "the program died";
    double perUnitInOne = static_cast<double>(afterOne - warm) / unitsPerRound;
    double perUnitInThree = static_cast<double>(afterThree - afterOne) / (3 * unitsPerRound);
    std::ostringstream figures;
    figures << "memory after warm-up " << warm << " KiB, after one round " << afterOne
            << " KiB, after three more " << afterThree << " KiB: " << perUnitInOne << " and "
            << perUnitInThree << " KiB a unit";
    std::cout << figures.str() << std::endl;
    if (memoryShowsLeaks) {
        EXPECT_FALSE(perUnitInOne >= halfTheLeakCaught && perUnitInThree >= halfTheLeakCaught)
            << figures.str();
    }
    expectCleanExitOnEscape(*run);
}

TEST(LostDisplayTest, ProgramEndsPromptly)
{
    auto server = std::make_unique<XServer>();
    ProgramOptions options;
    options.display = server->display();
    ProgramRun run(options);
    {
        XClient client(server->display());
        Window window = waitForWindowOf(client, run);
        ASSERT_NE(window, None);
        std::string report;
        ASSERT_TRUE(waitForPicture(client, window, filledTriangle(800, 600), &report)) << report;
    }
    server.reset();
    // Whatever the program asks of the server next ends it: a read finds the
    // connection closed, and Xlib's handler says so on standard error and
    // exits with 1; a write to the closed socket raises SIGPIPE first.
    // Noticing is what must be prompt. Under the sanitizers the exit that
    // follows runs the leak check, which on a loaded machine can take
    // seconds more, so the exit has a budget of its own.
    auto noticed = [&run] {
        std::string error = run.standardError();
        return run.waitForExit(0ms) || error.find("X connection to") != std::string::npos
               || error.find("XIO:") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!noticed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(noticed()) << "still running 2 s without its display; standard error: " << run.standardError();
    std::optional<int> status = run.waitForExit(30s);
    ASSERT_TRUE(status.has_value()) << "Xlib noticed the lost display, but the program did not end";
    EXPECT_TRUE(*status == 1 || *status == 128 + SIGPIPE)
        << "exit status " << *status << "; standard error: " << run.standardError();
    EXPECT_EQ(run.standardOutput(), "");
}

// A stand-in for a compositor at its end, on a Unix socket: it accepts
// each connection and answers so many wl_display.sync requests on it, then
// hangs up; or, frozen, it reads nothing, answers nothing and keeps the
// connection. It counts what came, so that a test knows its situation
// happened.
class StandInCompositor {
public:
    static constexpr int frozen = -1;

    StandInCompositor(const std::string& path, int answers) : address_(addressOf(path)), answers_(answers)
    {
        listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listening_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0
            || listen(listening_, 8) != 0)
            throw std::runtime_error("cannot listen on " + path);
        thread_ = std::thread([this] { serve(); });
    }

    ~StandInCompositor()
    {
        eventfd_write(stop_, 1);
        thread_.join();
        close(listening_);
        close(stop_);
    }

    // A connection of the test's own, as a compositor or a parent hands
    // one to a program it starts.
    int connect() const
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0)
            throw std::runtime_error(std::string("cannot connect to the stand-in compositor: ") + std::strerror(errno));
        return fd;
    }

    int accepted() const { return accepted_; }
    int answered() const { return answered_; }
    int hungUp() const { return hungUp_; }

    // "1 connection accepted, 1 question answered, 1 hung up"
    std::string counts() const
    {
        return std::to_string(accepted_) + " connections accepted, " + std::to_string(answered_)
               + " questions answered, " + std::to_string(hungUp_) + " hung up";
    }

private:
    static sockaddr_un addressOf(const std::string& path)
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        return address;
    }

    void serve()
    {
        std::vector<int> kept;
        pollfd events[] = {{stop_, POLLIN, 0}, {listening_, POLLIN, 0}};
        while (poll(events, 2, -1) > 0 && events[0].revents == 0) {
            int client = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            ++accepted_;
            if (answers_ == frozen) {
                kept.push_back(client);
                continue;
            }
            for (int answered = 0; answered < answers_ && answer(client); ++answered)
                ++answered_;
            close(client);
            ++hungUp_;
        }
        for (int client : kept)
            close(client);
    }

    // Reads a wl_display.sync and answers it: the callback done, its id freed.
    static bool answer(int client)
    {
        uint32_t sync[3];  // wl_display (1), opcode 0 and size 12, the callback's new id
        pollfd readable = {client, POLLIN, 0};
        if (poll(&readable, 1, 5000) != 1 || recv(client, sync, sizeof sync, MSG_WAITALL) != sizeof sync
            || sync[0] != 1 || sync[1] != (12u << 16))
            return false;
        const uint32_t reply[] = {sync[2], 12u << 16, 0,  // wl_callback.done, serial 0
                                  1, (12u << 16) | 1, sync[2]};  // wl_display.delete_id
        return send(client, reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply;
    }

    sockaddr_un address_;
    int answers_;
    int listening_ = -1;
    int stop_ = eventfd(0, EFD_CLOEXEC);
    std::atomic<int> accepted_{0}, answered_{0}, hungUp_{0};
    std::thread thread_;
};

// The GLFW the program runs against on Wayland, and its environment: empty
// where the program finds it itself.
std::optional<std::string> glfwOnWayland()
{
    std::string reason;
    std::optional<std::string> glfw = glfwWithWayland(&reason);
    if (!glfw)
        ADD_FAILURE() << reason;
    return glfw;
}

// A case of a stand-in compositor: how many questions it answers before
// it hangs up, or frozen, and whether the program is handed a connection
// to it in WAYLAND_SOCKET, as a parent hands one, rather than named it.
struct StandInCase {
    const char* name;
    int answers;
    bool handedOver;
};

void PrintTo(const StandInCase& display, std::ostream* os)
{
    *os << display.name;
}

// A connection of the test's to the stand-in, handed to the program as a
// parent hands one; the test closes its own end once the program runs.
int handOver(const StandInCompositor& compositor, ProgramOptions* options)
{
    const int handed = compositor.connect();
    options->inheritedFd = handed;
    options->env["WAYLAND_SOCKET"] = std::to_string(handed);
    return handed;
}

// A Wayland display that goes as the program starts, as a compositor that
// ends at the moment a client connects, or a waypipe whose far end cannot
// reach its own: the program ends at once as a start that failed, with its
// line and status 255. Whether the program opens the connection itself or
// is handed one, it asks the compositor its one question first, on the
// one connection GLFW then takes: where it goes unanswered, the start
// fails at once; where it was answered, GLFW starts on a connection
// already gone, and spins inside glfwInit for good (3.5), which the
// program's watch ends after half a second. GLFW 3.4 crashes there
// instead, which nothing can prevent. A connection handed over dead, its
// compositor gone before the program starts, goes unanswered: GLFW 3.4
// would crash on it.
class WaylandDisplayGoneAtStartTest : public ::testing::TestWithParam<StandInCase> {};

TEST_P(WaylandDisplayGoneAtStartTest, EndsAsAStartThatFailed)
{
    std::optional<std::string> glfw = glfwOnWayland();
    if (!glfw)
        return;
    RuntimeDir runtime;
    StandInCompositor compositor((runtime.path() / "wayland-gone").string(), GetParam().answers);
    ProgramOptions options;
    options.env = {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"WAYLAND_DISPLAY", "wayland-gone"}};
    int handed = -1;
    if (GetParam().handedOver) {
        handed = handOver(compositor, &options);
        if (GetParam().answers == 0) {
            ASSERT_TRUE(waitUntil([&] { return compositor.hungUp() == 1; }, 10s)) << "the stand-in never hung up";
        }
    }
    if (!glfw->empty())
        options.env["LD_LIBRARY_PATH"] = *glfw;
    ProgramRun run(options);
    if (handed >= 0)
        close(handed);
    std::optional<int> status = run.waitForExit(2s);
    ASSERT_TRUE(status) << "the program still runs 2 s after its display went (" << loadNow()
                        << "); standard error: " << run.standardError();
    // the situation: the program's one connection, its question answered or not as the display does
    EXPECT_EQ(compositor.accepted(), 1) << compositor.counts();
    EXPECT_EQ(compositor.answered(), GetParam().answers) << compositor.counts();
    if (GetParam().answers > 0 && glfwVersionIn(*glfw).rfind("3.4.", 0) == 0
        && crashedInGlfwInit(*status, run.standardError()))
        return;  // GLFW 3.4's own crash
    EXPECT_EQ(status, 255) << run.standardError();
    EXPECT_EQ(run.standardOutput(), "Failed to create GLFW window\n");
}

// A session whose environment names a Wayland display GLFW will not use:
// an X11 session, as XDG_SESSION_TYPE says, beside a stale WAYLAND_DISPLAY
// or a parent's WAYLAND_SOCKET, as a systemd user environment can leave
// them. GLFW 3.4 and 3.5 choose X11 there, and so does the program: it
// opens no connection of its own and watches none, and a compositor that
// closes at once or never answers changes nothing. The window is held
// still as it is made, for longer than the watch would give a connection
// that hung up.
class X11SessionBesideAStaleWaylandTest : public ProgramTest, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(X11SessionBesideAStaleWaylandTest, OpensOnX11)
{
    std::optional<std::string> glfw = glfwOnWayland();
    if (!glfw)
        return;
    RuntimeDir runtime;
    StandInCompositor compositor((runtime.path() / "wayland-stale").string(), GetParam().answers);
    ProgramOptions options;
    options.env = {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"XDG_SESSION_TYPE", "x11"}};
    if (!glfw->empty())
        options.env["LD_LIBRARY_PATH"] = *glfw;
    int handed = -1;
    if (GetParam().handedOver) {
        handed = handOver(compositor, &options);
    } else {
        options.env["WAYLAND_DISPLAY"] = "wayland-stale";
    }
    hooks.holdAtStage(STAGE_MAKING_WINDOW);
    std::unique_ptr<ProgramRun> run = start(options);
    if (handed >= 0)
        close(handed);
    ASSERT_TRUE(hooks.waitUntilHeldAtStage()) << "the program never came to make its window; standard error: "
                                              << run->standardError();
    if (GetParam().handedOver && GetParam().answers != StandInCompositor::frozen) {
        ASSERT_TRUE(waitUntil([&] { return compositor.hungUp() == 1; }, 10s)) << "the stand-in never hung up";
    }
    std::this_thread::sleep_for(1s);
    hooks.releaseStage();
    Window window = waitForWindowOf(client, *run);
    ASSERT_NE(window, None);
    expectPicture(window, filledTriangle(800, 600));
    expectCleanExitOnEscape(*run);
    EXPECT_EQ(run->standardError(), "");
    // the situation: the stale display was there to be reached, and the program never asked it anything
    EXPECT_EQ(compositor.accepted(), GetParam().handedOver ? 1 : 0) << compositor.counts();
    EXPECT_EQ(compositor.answered(), 0) << compositor.counts();
}

// Built against GLFW 3.3, the program can tell nothing of its Wayland
// display, and takes no care of it.
#ifdef PROGRAM_CHOOSES_ITS_PLATFORM
// Without a runtime directory, as under sudo or su, and a Wayland display
// named by a relative name: libwayland cannot look for it, says so on
// standard error, and GLFW goes on under X11. The program leaves the
// looking to GLFW, so the line comes once.
class WaylandStartTest : public ProgramTest {};

TEST_F(WaylandStartTest, WithoutARuntimeDirectoryItIsSaidOnceAndOpensOnX11)
{
    std::optional<std::string> glfw = glfwOnWayland();
    if (!glfw)
        return;
    ProgramOptions options;
    options.runtimeDir = false;
    options.env = {{"WAYLAND_DISPLAY", "wayland-0"}};
    if (!glfw->empty())
        options.env["LD_LIBRARY_PATH"] = *glfw;
    std::unique_ptr<ProgramRun> run = start(options);
    Window window = waitForWindowOf(client, *run);
    ASSERT_NE(window, None);
    expectPicture(window, filledTriangle(800, 600));
    expectCleanExitOnEscape(*run);
    const std::string error = run->standardError();
    const std::string line = "XDG_RUNTIME_DIR";
    EXPECT_NE(error.find(line), std::string::npos) << "libwayland said nothing:\n" << error;
    EXPECT_EQ(error.find(line), error.rfind(line)) << "said more than once:\n" << error;
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandDisplayGoneAtStartTest,
                         ::testing::Values(StandInCase{"AcceptedAndClosed", 0, false},
                                           StandInCase{"GoneAfterOneAnswer", 1, false},
                                           StandInCase{"HandedOverDead", 0, true},
                                           StandInCase{"HandedOverGoneAfterOneAnswer", 1, true}),
                         [](const ::testing::TestParamInfo<StandInCase>& info) {
                             return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Wayland, X11SessionBesideAStaleWaylandTest,
                         ::testing::Values(StandInCase{"NamedClosingAtOnce", 0, false},
                                           StandInCase{"NamedFrozen", StandInCompositor::frozen, false},
                                           StandInCase{"HandedOverHungUp", 0, true},
                                           StandInCase{"HandedOverFrozen", StandInCompositor::frozen, true}),
                         [](const ::testing::TestParamInfo<StandInCase>& info) {
                             return std::string(info.param.name);
                         });
#endif
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WaylandDisplayGoneAtStartTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(X11SessionBesideAStaleWaylandTest);

}  // namespace
