// A desktop of the table running for a test, of one of four kinds, each
// ready, read and typed on in its own way.
#include "desktop.h"

#include <X11/keysym.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "screencast.h"
#include "spawn.h"
#include "test_environment.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// The output in screen units, with room for the 800 x 600 window and a
// frame wherever the shell places it; a row's own in pixels, where it has one.
const int outputWidth = 1100;
const int outputHeight = 900;

Size outputUnits(const Compositor& compositor, double scale)
{
    if (compositor.outputPixels.width == 0)
        return {outputWidth, outputHeight};
    return {static_cast<int>(std::lround(compositor.outputPixels.width / scale)),
            static_cast<int>(std::lround(compositor.outputPixels.height / scale))};
}

// The user a compositor that refuses root runs as.
const passwd* nobody()
{
    static const passwd* user = getpwnam("nobody");
    return user;
}

// Whether a server takes connections on the Unix socket at this path: one
// that is there but not yet listening refuses them.
bool acceptsConnections(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool accepted = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return accepted;
}

}  // namespace

Desktop::Desktop(const Compositor& compositor, double scale, const DesktopOptions& options, Size xserverSize)
    : compositor_(compositor),
      xserver_(xserverSize.width, xserverSize.height),
      hasSessionBus_(options.withSessionBus || compositor.needsSessionBus)
{
    if (!std::filesystem::exists(compositor.executable))
        throw std::runtime_error(compositor.executable + " is not installed (Debian package "
                                 + compositor.packages.front() + ")");
    session_ = {scale,
                outputUnits(compositor, scale).width,
                outputUnits(compositor, scale).height,
                xserver_.display(),
                home_.path().string(),
                runtime_.path().string(),
                options.socket,
                installedVersion(compositor.packages.front())};
}

Desktop::~Desktop()
{
    stop();
}

// Its session, then it, in the way of its version, until it is ready.
void Desktop::run()
{
    setup_ = compositor_.setupFor(session_.version);
    if (hasSessionBus_)
        startSessionBus();
    if (setup_.companions)
        for (const Companion& companion : setup_.companions(session_))
            startCompanion(companion);
    startCompositor();
    waitUntilReady();
    if (compositor_.route) {
        try {
            routedSocket_ = compositor_.route(*this);
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }
}

void Desktop::configure()
{
    try {
        if (setup_.configure)
            setup_.configure(*this);
    } catch (const std::exception& e) {
        fail(e.what());
    }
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
    env.merge(displayVariables());
    if (!routedSocket_.empty())
        env["WAYLAND_DISPLAY"] = routedSocket_;
    for (const auto& [name, value] : compositor_.driver.environment)
        env[name] = value;
    return env;
}

bool Desktop::tryHelper(const std::vector<std::string>& argv, std::string* output)
{
    SpawnOptions options;
    options.argv = argv;
    std::map<std::string, std::string> env = environment();
    env.merge(displayVariables());
    options.env = testEnvironment(env);
    options.stdoutPath = options.stderrPath = session_.runtimeDir + "/helper.log";
    runAsCompositorsUser(&options);
    pid_t helper = spawnChild(options);
    std::optional<int> status = waitForChild(helper, deadline::helper);
    if (!status)
        stopChild(helper);
    if (output != nullptr)
        *output = runtime_.read("helper.log");
    return status == 0;
}

std::string Desktop::runHelper(const std::vector<std::string>& argv)
{
    std::string output;
    if (tryHelper(argv, &output))
        return output;
    std::string command;
    for (const std::string& word : argv)
        command += (command.empty() ? "" : " ") + word;
    throw std::runtime_error(command + " failed; it printed:\n" + output);
}

int Desktop::clientsConnected() const
{
    // The kernel lists the Unix sockets of a network namespace in
    // /proc/PID/net/unix. Each client's connection has, on the
    // compositor's side, the path of the socket it came in through, in
    // state 03 (connected), and is made in the client's own namespace,
    // which may not be the compositor's: both are read.
    const std::string path = session_.runtimeDir + "/" + session_.socket;
    std::set<std::string> connections;
    for (const std::string& listing : {std::string("/proc/self/net/unix"), "/proc/" + std::to_string(pid_) + "/net/unix"}) {
        std::ifstream sockets(listing);
        for (std::string line; std::getline(sockets, line);) {
            std::istringstream fields(line);
            std::string slot, refs, protocol, flags, type, state, inode, bound;
            if (fields >> slot >> refs >> protocol >> flags >> type >> state >> inode >> bound && state == "03"
                && bound == path)
                connections.insert(inode);
        }
    }
    return static_cast<int>(connections.size());
}

void Desktop::kill(int signal)
{
    // the compositor and what it started, as a logout signals a session's
    // processes: cage, say, waits for the program it started
    ::kill(-pid_, signal);
    ::kill(pid_, SIGCONT);  // a frozen one takes the signal as it goes on
    // One that outlives the signal, as one that waits for a child of its
    // own after it has ended its display, is said so and killed at once.
    const auto allowed = 3s;
    if (!waitForChild(pid_, allowed)) {
        std::cerr << compositor_.name << " still ran " << allowed.count() << " s after " << strsignal(signal)
                  << "; killed" << std::endl;
        ::kill(-pid_, SIGKILL);
        waitForChild(pid_, allowed);
    }
    pid_ = -1;
    stop();
}

void Desktop::startBeside(const Companion& companion)
{
    startCompanion(companion);
    beside_.push_back(companions_.back());
}

void Desktop::cutRoute()
{
    for (pid_t process : beside_)
        ::kill(-process, SIGKILL);
}

void Desktop::freeze()
{
    ::kill(pid_, SIGSTOP);
}

void Desktop::thaw()
{
    ::kill(pid_, SIGCONT);
}

Image Desktop::screenshot()
{
    return client_.capture(output_);
}

void Desktop::pressKey(KeySym key)
{
    client_.pressKey(key);
}

void Desktop::releaseKey(KeySym key)
{
    client_.releaseKey(key);
}

Window Desktop::programWindow(std::chrono::milliseconds timeout)
{
    return client_.waitForWindowOf(program_, timeout);
}

void Desktop::startSessionBus()
{
    SpawnOptions options;
    options.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + session_.runtimeDir + "/bus"};
    options.env = testEnvironment(environment());
    options.stderrPath = session_.runtimeDir + "/bus.log";
    bus_ = spawnChild(options);
    if (!waitUntilServing("bus", bus_))
        throw std::runtime_error("dbus-daemon does not serve the session's bus; what it said:\n"
                                 + runtime_.read("bus.log"));
}

void Desktop::startCompanion(const Companion& companion)
{
    SpawnOptions options;
    options.argv = companion.argv;
    options.env = testEnvironment(environment());
    options.stdoutPath = options.stderrPath = session_.runtimeDir + "/companions.log";
    runAsCompositorsUser(&options);
    companions_.push_back(spawnChild(options));
    if (!companion.socket.empty() && !waitUntilServing(companion.socket, companions_.back())) {
        stop();
        throw std::runtime_error(companion.argv[0] + " does not serve on " + companion.socket + "; what it said:\n"
                                 + runtime_.read("companions.log"));
    }
}

// Whether the server, while it runs, comes to take connections on the
// socket of this name in the runtime directory, within 30 s: it is ready
// when it serves, not when it starts.
bool Desktop::waitUntilServing(const std::string& name, pid_t server)
{
    const std::string path = session_.runtimeDir + "/" + name;
    return waitUntil([&] { return acceptsConnections(path) || hasEnded(server); }, deadline::desktopReady)
           && acceptsConnections(path);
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
    options.argv = setup_.start(session_, &env);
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

void Desktop::fail(const std::string& what)
{
    stop();
    throw std::runtime_error(std::string(compositor_.name) + " " + what + "; its log:\n" + log());
}

void Desktop::expectRunning(const std::string& before)
{
    if (waitForChild(pid_, 0ms))
        fail("ended before it " + before);
}

namespace {

// A Wayland compositor, ready once its socket is there.
class WaylandDesktop : public Desktop {
protected:
    using Desktop::Desktop;

    std::map<std::string, std::string> displayVariables() const override
    {
        return {{"WAYLAND_DISPLAY", session_.socket}};
    }

    void waitUntilSocketIsThere()
    {
        if (!waitUntil([this] { expectRunning("opened its socket"); return socketFound(); }, deadline::desktopReady))
            fail("opened no socket within " + std::to_string(deadline::desktopReady.count()) + " s (" + loadNow() + ")");
    }

private:
    // Its socket, named as it was told, or the wayland-N it picked.
    bool socketFound()
    {
        for (const auto& entry : std::filesystem::directory_iterator(session_.runtimeDir)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_socket() && (compositor_.namesItsSocket ? name == session_.socket
                                                                 : name.rfind("wayland-", 0) == 0)) {
                session_.socket = name;
                return true;
            }
        }
        return false;
    }
};

// Nested in a window on the Xvfb, with room around its output, which is
// read back from that window and typed on through the Xvfb's keyboard.
class NestedWaylandDesktop : public WaylandDesktop {
public:
    NestedWaylandDesktop(const Compositor& compositor, double scale, const DesktopOptions& options)
        : WaylandDesktop(compositor, scale, options, xserverSize(compositor, scale))
    {
    }

    // The output as its compositor last drew it. A compositor hands its X
    // window only what changed, and under load a change can be lost there
    // for good: after a change of scale, labwc's window can go on showing
    // the program's window where it was as well as where it is. So the
    // window is exposed for the next look, and the compositor hands it the
    // whole output again.
    // With more than one output, their windows side by side, read as one.
    Image screenshot() override
    {
        Image shot = Desktop::screenshot();
        for (Window output : outputs_)
            client_.exposeWhole(output);
        return shot;
    }

protected:
    // Room for its outputs side by side, and around them.
    static Size xserverSize(const Compositor& compositor, double scale)
    {
        const std::vector<double> scales = compositor.outputScales.empty() ? std::vector<double>{scale}
                                                                           : compositor.outputScales;
        Size size = {100, 100};
        int tallest = 0;
        for (double each : scales) {
            const Size units = outputUnits(compositor, each);
            size.width += static_cast<int>(std::lround(units.width * each));
            tallest = std::max(tallest, static_cast<int>(std::lround(units.height * each)));
        }
        return {size.width, size.height + tallest};
    }

    void waitUntilReady() override
    {
        waitUntilSocketIsThere();
        if (compositor_.outputScales.size() > 1) {
            // its output windows, in the order of their names, laid out
            // from the left as its outputs are, and read from the root
            outputs_ = client_.waitForWindows(compositor_.outputScales.size(), deadline::desktopReady);
            if (outputs_.empty())
                fail("shows no " + std::to_string(compositor_.outputScales.size()) + " output windows (" + loadNow()
                     + ")");
            int left = 0;
            for (Window output : outputs_) {
                int width = 0, height = 0;
                client_.size(output, &width, &height);
                client_.move(output, left, 0);
                left += width;
            }
            output_ = client_.root();
        } else {
            output_ = client_.waitForLargestWindow(deadline::desktopReady);
            if (output_ == None)
                fail("shows no output window (" + loadNow() + ")");
            outputs_ = {output_};
        }
        configure();
        parkThePointer();
    }

    // No cursor, of whatever theme is installed, may cover what is probed.
    // The pointer enters the first output, whose output has the focus
    // then, as a new window's does, where no window of the row comes: the
    // output's first pixel, where a shell puts its panel or nothing and no
    // window's shadow reaches, or, where the window fills the output, its
    // last, where a cursor's image hangs down and to the right of its tip,
    // off the output. A compositor that keeps drawing its cursor where the
    // pointer left it (weston) draws it there. The pointer then leaves for
    // the Xvfb's corner beyond every output, and the output is given the
    // Xvfb's keyboard. (Over a window's shadow, which libdecor draws as a
    // surface of the program's, weston 16 and GLFW 3.5.1 at scale 2 trade
    // cursor updates without end, and a program held still meanwhile is
    // cut off for not reading them.)
    void parkThePointer()
    {
        int width = 0, height = 0;
        client_.size(outputs_.front(), &width, &height);
        const Size last = outputEnd_.width >= 0 ? outputEnd_ : Size{width - 1, height - 1};
        if (compositor_.placement == Placement::FillsOutput)
            client_.movePointerInto(outputs_.front(), last.width, last.height);
        else
            client_.movePointerInto(outputs_.front(), 0, 0);
        client_.size(client_.root(), &width, &height);
        client_.movePointer(width - 1, height - 1);
        client_.focus(outputs_.front());
    }

private:
    std::vector<Window> outputs_;
};

// A rootful Xwayland, an X server in a window of the nested compositor, as
// an X11 session runs inside a Wayland one. With -hidpi it draws its screen
// at the output's scale, an X pixel to a pixel of the output, so its
// programs are scaled by Xft.dpi alone, as on X11, and the window keeps its
// pixels. The compositor's output is at scale 2, the row's scale Xft.dpi's.
class RootfulXwaylandDesktop : public NestedWaylandDesktop {
public:
    static constexpr double outputScale = 2;

    RootfulXwaylandDesktop(const Compositor& compositor, double scale, const DesktopOptions& options)
        : NestedWaylandDesktop(compositor, outputScale, options), dpiScale_(scale)
    {
    }

    int pixels(int units) const override { return units; }

private:
    std::map<std::string, std::string> displayVariables() const override
    {
        if (!xwayland_)
            return WaylandDesktop::displayVariables();
        return {{"DISPLAY", xwayland_->display()}, {"XDG_SESSION_TYPE", "x11"}};
    }

    void waitUntilReady() override
    {
        NestedWaylandDesktop::waitUntilReady();
        SpawnOptions options;
        options.argv = {"/usr/bin/Xwayland", "-hidpi", "-geometry", std::to_string(outputWidth) + "x"
                                                                         + std::to_string(outputHeight)};
        std::map<std::string, std::string> env = environment();
        env.merge(WaylandDesktop::displayVariables());
        options.env = testEnvironment(env);
        options.stdoutPath = options.stderrPath = session_.runtimeDir + "/xwayland.log";
        // as the program's user, whom alone it lets connect
        try {
            xwayland_ = std::make_unique<XServer>(options);
        } catch (const std::exception& e) {
            fail(std::string(e.what()) + "; Xwayland said:\n" + runtime_.read("xwayland.log"));
        }
        // kept on its root window, which nothing resets
        XClient(xwayland_->display()).setResources("Xft.dpi:\t" + std::to_string(std::lround(96 * dpiScale_)) + "\n");
    }

    double dpiScale_;
    std::unique_ptr<XServer> xwayland_;
};

// With no window of its own: its output read through mutter's screen cast,
// and its keys typed through the RemoteDesktop session beside it.
class HeadlessWaylandDesktop : public WaylandDesktop {
public:
    HeadlessWaylandDesktop(const Compositor& compositor, double scale, const DesktopOptions& options)
        : WaylandDesktop(compositor, scale, options, {640, 480})
    {
    }

    Image screenshot() override { return screenCast_->frame(); }
    void pressKey(KeySym key) override { screenCast_->key(evdevCode(key), true); }
    void releaseKey(KeySym key) override { screenCast_->key(evdevCode(key), false); }

    void outputChanged() override
    {
        screenCast_.reset();
        screenCast_ = std::make_unique<MutterScreenCast>(environment(), compositor_.monitor);
        if (compositor_.firstKeyIsLost) {
            pressKey(XK_Shift_L);
            releaseKey(XK_Shift_L);
        }
    }

private:
    // The evdev code of a key, as a RemoteDesktop takes it.
    static int evdevCode(KeySym key)
    {
        static const std::map<KeySym, int> codes = {{XK_Escape, 1}, {XK_BackSpace, 14}, {XK_Return, 28},
                                                   {XK_Shift_L, 42}, {XK_Alt_L, 56}, {XK_F4, 62},
                                                   {XK_Up, 103}, {XK_Super_L, 125}};
        return codes.at(key);
    }

    void waitUntilReady() override
    {
        waitUntilSocketIsThere();
        configure();
        try {
            outputChanged();
        } catch (const std::exception& e) {
            fail(e.what());
        }
    }

    std::unique_ptr<MutterScreenCast> screenCast_;
};

// An X11 window manager on an Xvfb as large as its output, its programs
// scaled by Xft.dpi alone, as xrdb sets it: the window keeps its pixels.
class X11Desktop : public Desktop {
public:
    X11Desktop(const Compositor& compositor, double scale, const DesktopOptions& options)
        : Desktop(compositor, scale, options, {outputWidth, outputHeight})
    {
        client_.setResources("Xft.dpi:\t" + std::to_string(std::lround(96 * scale)) + "\n");
    }

    int pixels(int units) const override { return units; }

    // the X server killed, which ends the session whatever the signal
    void kill(int) override
    {
        client_.disconnect();
        xserver_.kill();
    }

    void pressKey(KeySym key) override
    {
        waitUntilTheProgramHasTheFocus();
        Desktop::pressKey(key);
    }

private:
    std::map<std::string, std::string> displayVariables() const override
    {
        return {{"DISPLAY", session_.display}, {"XDG_SESSION_TYPE", "x11"}};
    }

    // Keys go where the window manager has put the focus, as its user
    // types into the window that has it: the first key to a program waits
    // until the window manager has given its window the focus, as it gives
    // a new window. Where it has not within a few seconds, as muffin under
    // load may not for a window that asks for it with no time stamp, as
    // GLFW's does, the window is clicked, as its user would click it.
    void waitUntilTheProgramHasTheFocus()
    {
        if (program_ <= 0 || focusedProgram_ == program_)
            return;
        const Window window = programWindow();
        if (window == None)
            throw std::runtime_error("the program shows no window to type into");
        const auto focused = [&] { return client_.activeWindow() == window; };
        if (!waitUntil(focused, 5s, 20ms)) {
            const XClient::Place place = client_.placeOf(window);
            client_.click(place.x + place.width / 2, place.y + place.height / 2);
            if (!waitUntil(focused, deadline::desktopReady, 20ms))
                throw std::runtime_error(compositor_.name + std::string(" never gave the program's window the focus, "
                                                                        "clicked or not (")
                                         + loadNow() + ")");
        }
        focusedProgram_ = program_;
    }

    pid_t focusedProgram_ = 0;

    // ready once the window manager says on the root window that it runs
    void waitUntilReady() override
    {
        if (!waitUntil([this] { expectRunning("managed the screen"); return client_.windowManagerRuns(); },
                       deadline::desktopReady))
            fail("did not manage the screen within " + std::to_string(deadline::desktopReady.count()) + " s ("
                 + loadNow() + ")");
        output_ = client_.root();
        configure();
    }
};

}  // namespace

std::unique_ptr<Desktop> Desktop::start(const Compositor& compositor, double scale, const DesktopOptions& options)
{
    std::unique_ptr<Desktop> desktop;
    switch (compositor.kind) {
    case Kind::NestedWayland:
        desktop = std::make_unique<NestedWaylandDesktop>(compositor, scale, options);
        break;
    case Kind::HeadlessWayland:
        desktop = std::make_unique<HeadlessWaylandDesktop>(compositor, scale, options);
        break;
    case Kind::X11WindowManager:
        desktop = std::make_unique<X11Desktop>(compositor, scale, options);
        break;
    case Kind::RootfulXwayland:
        desktop = std::make_unique<RootfulXwaylandDesktop>(compositor, scale, options);
        break;
    }
    desktop->run();
    return desktop;
}
