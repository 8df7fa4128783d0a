#include "desktop.h"

#include <X11/keysym.h>
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "spawn.h"

using namespace std::chrono_literals;

namespace {

std::string number(int value)
{
    return std::to_string(value);
}

// The output's mode in pixels, as "WIDTHxHEIGHT".
std::string modeInPixels(const Session& session)
{
    return number(session.pixels(session.outputWidth)) + "x" + number(session.pixels(session.outputHeight));
}

// weston's X11 backend, with its software renderer. Its shell has no
// shortcut that asks a window to close.
std::vector<std::string> startWeston(const Session& session, std::map<std::string, std::string>*)
{
    return {"/usr/bin/weston", "--backend=x11-backend.so", "--use-pixman", "--socket=" + session.socket,
            "--width=" + number(session.outputWidth), "--height=" + number(session.outputHeight),
            "--scale=" + session.scaleText(), "--idle-time=0", "--no-config"};
}

// sway on wlroots' X11 backend, its output scaled in its configuration, with
// no Xwayland, which would look for a display of its own. New windows tile,
// as they do for every sway user; at a fractional scale the program's
// window floats at its own size instead, since GLFW 3.4 makes the buffer
// of a tile whose size in screen units is odd a pixel short (it truncates
// where the fractional-scale protocol rounds, GLFW issue 2713).
std::vector<std::string> startSway(const Session& session, std::map<std::string, std::string>* env)
{
    const std::string config = session.home + "/sway.conf";
    const bool fractional = session.scale != std::floor(session.scale);
    TempDir::writeFile(config, "output * resolution " + modeInPixels(session) + " scale " + session.scaleText()
                                   + "\nxwayland disable\n"
                                   + (fractional ? "for_window [title=\"Brambleview\"] floating enable\n" : ""));
    (*env)["WLR_BACKENDS"] = "x11";
    return {"/usr/bin/sway", "--config", config};
}

void closeInSway(Desktop& desktop)
{
    std::string ipc;
    for (const auto& entry : std::filesystem::directory_iterator(desktop.session().runtimeDir))
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
            ipc = entry.path().string();
    desktop.runHelper({"/usr/bin/swaymsg", "-s", ipc, "[title=\"Brambleview\"] kill"});
}

// labwc on wlroots' X11 backend. It keeps no output settings of its own;
// its users set the scale with a tool such as wlr-randr, once it runs.
std::vector<std::string> startLabwc(const Session&, std::map<std::string, std::string>* env)
{
    (*env)["WLR_BACKENDS"] = "x11";
    return {"/usr/bin/labwc"};
}

void scaleInLabwc(Desktop& desktop)
{
    const Session& session = desktop.session();
    desktop.runHelper({"/usr/bin/wlr-randr", "--output", "X11-1", "--custom-mode", modeInPixels(session),
                       "--scale", session.scaleText()});
}

// Whether this mutter runs nested in a window of its own (mutter 48,
// Debian 13). mutter 50 (Debian 14) has no nested mode any more: it shows
// its output in the window of its development kit, over PipeWire.
bool mutterRunsNested()
{
    static const bool nested = [] {
        TempDir scratch;
        SpawnOptions options;
        options.argv = {"/usr/bin/mutter", "--help"};
        options.env = testEnvironment();
        options.stdoutPath = (scratch.path() / "help").string();
        pid_t pid = spawnChild(options);
        if (!waitForChild(pid, 20s))
            stopChild(pid);
        return scratch.read("help").find("--nested") != std::string::npos;
    }();
    return nested;
}

// GNOME's mutter. Nested on X11, it takes the output's mode in pixels and
// its scale from two variables; with its development kit, the output is
// as large as the kit's window, and its scale is set once it runs.
std::vector<std::string> startMutter(const Session& session, std::map<std::string, std::string>* env)
{
    const std::string display = "--wayland-display=" + session.socket;
    if (!mutterRunsNested()) {
        // the kit's own window drawn in software, as everything here is
        (*env)["GSK_RENDERER"] = "cairo";
        (*env)["GTK_A11Y"] = "none";
        return {"/usr/bin/mutter", "--devkit", "--wayland", "--no-x11", display};
    }
    (*env)["MUTTER_DEBUG_DUMMY_MODE_SPECS"] = modeInPixels(session);
    (*env)["MUTTER_DEBUG_DUMMY_MONITOR_SCALES"] = session.scaleText();
    return {"/usr/bin/mutter", "--nested", "--wayland", "--no-x11", display};
}

// The development kit passes the picture through a PipeWire stream, which
// needs PipeWire and its session manager in the session.
std::vector<Companion> mutterCompanions()
{
    if (mutterRunsNested())
        return {};
    return {{{"/usr/bin/pipewire"}, "pipewire-0"}, {{"/usr/bin/wireplumber"}, ""}};
}

// The mode of mutter's output as gdctl shows it, "1280x800"; empty if none.
std::string mutterMode(Desktop& desktop)
{
    std::string shown;
    desktop.runHelper({"/usr/bin/gdctl", "show"}, &shown);
    std::size_t current = shown.find("Current mode");
    if (current == std::string::npos)
        return "";
    std::size_t start = shown.find_first_of("0123456789", current);
    if (start == std::string::npos)
        return "";
    return shown.substr(start, shown.find('@', start) - start);
}

// With the development kit: the kit's window is made as large as the
// output is to be, and the output's scale is set as GNOME's settings set
// it, over D-Bus.
void sizeAndScaleInMutter(Desktop& desktop)
{
    if (mutterRunsNested())
        return;
    const Session& session = desktop.session();
    // the kit's window comes first, and the output once its stream runs
    std::string mode;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         (mode = mutterMode(desktop)).empty() && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    int width = 0, height = 0, modeWidth = 0, modeHeight = 0;
    desktop.outputWindowSize(&width, &height);
    if (std::sscanf(mode.c_str(), "%dx%d", &modeWidth, &modeHeight) != 2)
        throw std::runtime_error("mutter shows no output mode");
    // the kit's window is its output and a frame around it
    desktop.resizeOutputWindow(session.pixels(session.outputWidth) + width - modeWidth,
                               session.pixels(session.outputHeight) + height - modeHeight);
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         mutterMode(desktop) != modeInPixels(session) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    if (session.scale != 1)
        desktop.runHelper({"/usr/bin/gdctl", "set", "--logical-monitor", "--primary", "--monitor", "Meta-0",
                           "--scale", session.scaleText()});
}

// Alt+F4, the shortcut for closing a window in GNOME and labwc.
void closeWithAltF4(Desktop& desktop)
{
    desktop.input().pressKey(XK_Alt_L);
    desktop.input().pressKey(XK_F4);
    desktop.input().releaseKey(XK_F4);
    desktop.input().releaseKey(XK_Alt_L);
}

// KDE's KWin on its X11 windowed backend. It takes the output's scale from
// its saved output settings alone, and the window's size in screen units
// times --scale.
std::vector<std::string> startKWin(const Session& session, std::map<std::string, std::string>*)
{
    const std::string width = number(session.pixels(session.outputWidth));
    const std::string height = number(session.pixels(session.outputHeight));
    TempDir::writeFile(session.home + "/.config/kwinoutputconfig.json",
                       R"([{"name": "outputs", "data": [{"connectorName": "X11-0", "scale": )"
                           + session.scaleText() + R"(, "mode": {"width": )" + width + R"(, "height": )"
                           + height + R"(, "refreshRate": 60000}}]},
 {"name": "setups", "data": [{"lidClosed": false, "outputs": [{"enabled": true, "outputIndex": 0,
   "position": {"x": 0, "y": 0}, "priority": 0}]}]}]
)");
    return {"kwin_wayland", "--x11-display", session.display, "--socket", session.socket,
            "--width", number(session.outputWidth), "--height", number(session.outputHeight),
            "--scale", session.scaleText(), "--no-lockscreen"};
}

// A KWin script, loaded and run over the session bus, closes the window
// as its close button would; KWin's own shortcuts need the rest of Plasma.
void closeInKWin(Desktop& desktop)
{
    const std::string script = desktop.session().home + "/close.js";
    TempDir::writeFile(script, "for (const window of workspace.windowList())\n"
                               "    if (window.caption === \"Brambleview\")\n"
                               "        window.closeWindow();\n");
    const std::vector<std::string> send = {"/usr/bin/dbus-send", "--session", "--print-reply",
                                           "--dest=org.kde.KWin", "/Scripting"};
    std::vector<std::string> load = send, run = send;
    load.insert(load.end(), {"org.kde.kwin.Scripting.loadScript", "string:" + script, "string:brambleview-close"});
    run.push_back("org.kde.kwin.Scripting.start");
    desktop.runHelper(load);
    desktop.runHelper(run);
}

}  // namespace

const std::vector<Compositor>& desktops()
{
    static const std::vector<Compositor> table = {
        {"weston", {"weston"}, "/usr/bin/weston", startWeston,
         /*namesItsSocket*/ true, /*refusesRoot*/ false, /*needsSessionBus*/ false, /*copyExecutable*/ false,
         /*tilesWindows*/ false, /*fractionalScales*/ false, /*firstWholeFrameScaled*/ 1,
         /*companions*/ nullptr, /*configure*/ nullptr, /*requestClose*/ nullptr},
        {"sway", {"sway"}, "/usr/bin/sway", startSway,
         false, true, false, false, true, true, 1, nullptr, nullptr, closeInSway},
        {"labwc", {"labwc", "wlr-randr"}, "/usr/bin/labwc", startLabwc,
         false, false, false, false, false, true, 2, nullptr, scaleInLabwc, closeWithAltF4},
        // Not at fractional scales: only with the feature GNOME turns on for
        // them does it give one, and its nested output then shows every
        // window scaled down to screen units, too blurred to probe outlines.
        // mutter 50, through its development kit, hands over the scale
        // sooner or later after the window exists, so no frame is known to
        // be the first whole one.
        {"mutter", {"mutter", "dbus-daemon", "mutter-dev-bin?", "mutter-common-bin?", "pipewire?", "wireplumber?"},
         "/usr/bin/mutter", startMutter,
         true, false, true, false, false, false, mutterRunsNested() ? 2 : 0, mutterCompanions, sizeAndScaleInMutter,
         closeWithAltF4},
        {"kwin", {"kwin-wayland", "dbus-daemon", "dbus-bin"}, "/usr/bin/kwin_wayland", startKWin,
         true, false, true, true, false, true, 2, nullptr, nullptr, closeInKWin},
    };
    return table;
}

namespace {

// The output in screen units, with room for the 800 x 600 window and a
// frame wherever the shell places it.
const int outputWidth = 1100;
const int outputHeight = 900;

// The user a compositor that refuses root runs as.
const passwd* nobody()
{
    static const passwd* user = getpwnam("nobody");
    return user;
}

}  // namespace

int Session::pixels(int units) const
{
    return static_cast<int>(std::lround(units * scale));
}

std::string Session::scaleText() const
{
    std::ostringstream text;
    text << scale;
    return text.str();
}

Desktop::Desktop(const Compositor& compositor, double scale, bool withSessionBus)
    : compositor_(compositor),
      xserver_(static_cast<int>(std::lround(outputWidth * scale)) + 100,
               static_cast<int>(std::lround(outputHeight * scale)) + 100),
      hasSessionBus_(withSessionBus || compositor.needsSessionBus)
{
    session_ = {scale, outputWidth, outputHeight, xserver_.display(), home_.path().string(),
                runtime_.path().string(), "brambleview-test"};
    if (!std::filesystem::exists(compositor.executable))
        throw std::runtime_error(compositor.executable + " is not installed (Debian package "
                                 + compositor.packages.front() + ")");
    if (hasSessionBus_)
        startSessionBus();
    if (compositor.companions)
        for (const Companion& companion : compositor.companions())
            startCompanion(companion);
    startCompositor();
    waitUntilReady();
}

Desktop::~Desktop()
{
    stop();
}

void Desktop::stop()
{
    if (pid_ > 0)
        stopChild(pid_);
    for (pid_t companion : companions_)
        stopChild(companion);
    companions_.clear();
    if (bus_ > 0)
        stopChild(bus_);
    pid_ = bus_ = -1;
}

// A compositor that refuses root runs as nobody when the tests run as
// root, and so do its helpers.
void Desktop::runAsCompositorsUser(SpawnOptions* options) const
{
    if (!compositor_.refusesRoot || geteuid() != 0)
        return;
    if (nobody() == nullptr)
        throw std::runtime_error(std::string(compositor_.name) + " refuses root, and there is no user nobody");
    options->runAsOther = true;
    options->uid = nobody()->pw_uid;
    options->gid = nobody()->pw_gid;
}

std::map<std::string, std::string> Desktop::environment() const
{
    std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", session_.runtimeDir}, {"HOME", session_.home}};
    if (hasSessionBus_)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + session_.runtimeDir + "/bus";
    return env;
}

std::map<std::string, std::string> Desktop::clientEnvironment() const
{
    std::map<std::string, std::string> env = environment();
    env.erase("HOME");
    env["WAYLAND_DISPLAY"] = session_.socket;
    return env;
}

int Desktop::runHelper(const std::vector<std::string>& argv, std::string* output)
{
    SpawnOptions options;
    options.argv = argv;
    std::map<std::string, std::string> env = environment();
    env["WAYLAND_DISPLAY"] = session_.socket;
    options.env = testEnvironment(env);
    options.stdoutPath = options.stderrPath = session_.runtimeDir + "/helper.log";
    runAsCompositorsUser(&options);
    pid_t helper = spawnChild(options);
    std::optional<int> status = waitForChild(helper, 20s);
    if (!status)
        stopChild(helper);
    if (output != nullptr)
        *output = runtime_.read("helper.log");
    return status.value_or(-1);
}

void Desktop::startSessionBus()
{
    SpawnOptions options;
    options.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + session_.runtimeDir + "/bus"};
    options.env = testEnvironment(environment());
    options.stderrPath = session_.runtimeDir + "/bus.log";
    bus_ = spawnChild(options);
}

void Desktop::startCompanion(const Companion& companion)
{
    SpawnOptions options;
    options.argv = companion.argv;
    options.env = testEnvironment(environment());
    options.stdoutPath = options.stderrPath = session_.runtimeDir + "/companions.log";
    runAsCompositorsUser(&options);
    companions_.push_back(spawnChild(options));
    if (!companion.socket.empty() && !waitForSocket(companion.socket, companions_.back())) {
        stop();
        throw std::runtime_error(companion.argv[0] + " opened no socket " + companion.socket + "; what it said:\n"
                                 + runtime_.read("companions.log"));
    }
}

// Whether the socket comes in the runtime directory while its server runs, within 30 s.
bool Desktop::waitForSocket(const std::string& name, pid_t server)
{
    const std::filesystem::path path = std::filesystem::path(session_.runtimeDir) / name;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms)) {
        if (std::filesystem::is_socket(path))
            return true;
        if (hasEnded(server))
            return false;
    }
    return false;
}

void Desktop::outputWindowSize(int* width, int* height)
{
    client_.size(output_, width, height);
}

void Desktop::resizeOutputWindow(int width, int height)
{
    client_.resize(output_, width, height);
}

void Desktop::startCompositor()
{
    std::map<std::string, std::string> env = environment();
    env["DISPLAY"] = session_.display;
    SpawnOptions options;
    options.argv = compositor_.start(session_, &env);
    if (compositor_.copyExecutable) {
        // KWin finds its platform plugin only in a binary named as its own
        const std::string copy = session_.home + "/bin/" + options.argv[0];
        std::filesystem::create_directories(session_.home + "/bin");
        std::filesystem::copy_file(compositor_.executable, copy);
        options.argv[0] = copy;
    }
    options.env = testEnvironment(env);
    options.stdoutPath = options.stderrPath = session_.runtimeDir + "/compositor.log";
    // An Xwayland that it starts (labwc's) picks the first X display
    // number that has neither a lock nor an abstract socket; in a network
    // of its own it never meets the abstract sockets of the host, which a
    // chroot shares, and the locks keep it off the tests' own displays.
    options.privateNetwork = geteuid() == 0;
    runAsCompositorsUser(&options);
    if (options.runAsOther) {
        // what it reads and writes becomes its own
        for (const std::string& dir : {session_.runtimeDir, session_.home}) {
            chown(dir.c_str(), options.uid, options.gid);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
                lchown(entry.path().c_str(), options.uid, options.gid);
        }
    }
    pid_ = spawnChild(options);
}

std::string Desktop::log() const
{
    std::string companions = runtime_.read("companions.log");
    return runtime_.read("compositor.log") + (companions.empty() ? "" : "\nwhat runs beside it:\n" + companions);
}

// Ready once its socket is there and its output window is on the Xvfb.
void Desktop::waitUntilReady()
{
    auto fail = [this](const std::string& what) {
        stop();
        throw std::runtime_error(std::string(compositor_.name) + " " + what + "; its log:\n" + log());
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto socketFound = [this] {
        for (const auto& entry : std::filesystem::directory_iterator(session_.runtimeDir)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_socket() && (compositor_.namesItsSocket ? name == session_.socket
                                                                 : name.rfind("wayland-", 0) == 0)) {
                session_.socket = name;
                return true;
            }
        }
        return false;
    };
    while (!socketFound()) {
        if (waitForChild(pid_, 0ms))
            fail("ended before it opened its socket");
        if (std::chrono::steady_clock::now() > deadline)
            fail("opened no socket within 30 s");
        std::this_thread::sleep_for(20ms);
    }
    output_ = client_.waitForLargestWindow(20s);
    if (output_ == None)
        fail("shows no output window");
    if (compositor_.configure) {
        try {
            compositor_.configure(*this);
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }
    // The pointer goes to the output's first pixel, where a shell puts its
    // panel or nothing, and which no window's shadow reaches, so that its
    // cursor covers nothing being probed; there it also gives the output
    // window the keyboard of the Xvfb. (Over a window's shadow, which
    // libdecor draws as a surface of the program's, weston 16 and GLFW
    // 3.5.1 at scale 2 trade cursor updates without end, and under load
    // the program all but stops.)
    client_.movePointer(0, 0);
}
