#ifndef BRAMBLEVIEW_TESTS_DESKTOP_H
#define BRAMBLEVIEW_TESTS_DESKTOP_H

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "screencast.h"
#include "temp_dir.h"
#include "x_client.h"
#include "xserver.h"

class Desktop;
struct SpawnOptions;

// A package's version as Debian numbers it, compared part by part: 6.3.6
// comes before 6.10.
class Version {
public:
    explicit Version(const std::string& text = "");
    const std::string& text() const { return text_; }
    bool atLeast(const std::string& other) const;

private:
    std::string text_;
    std::vector<int> parts_;
};

// What a row expects at one output scale.
struct Scale {
    double scale;  // 1, 2, or a fraction such as 1.25
    // The first frame shown whole. Where the compositor hands a new window
    // the output's scale before the first frame, GLFW reports the scaled
    // framebuffer at once, but Mesa's EGL on Wayland sizes the drawable
    // anew only at a swap, so frame 1 is drawn into the unscaled size and
    // shown stretched, part of it missing: frame 2 is the first drawn at
    // the window's true size, or, where the scale reached GLFW only after
    // frame 1's swap (as under load), the first drawn after a swap at which
    // GLFW had it. Where the scale comes after frame 1, frame 1 is drawn
    // unscaled and shown scaled up, whole. 0 where no frame is known to be
    // the first: the picture is checked once it settles.
    long firstWholeFrame = 1;
    // Why the compositor may refuse the window at this scale, ending the
    // program's connection, where GLFW's commits race its first buffers;
    // the window is shown right where they do not. Empty where it is shown.
    std::string refused = "";
    // The compositor's version from which this holds, up to the next
    // entry for the same scale; empty for every version.
    std::string since = "";
};

// A change its user makes to the desktop under the window, as the desktop
// makes it: the window's picture must follow.
struct Change {
    std::string what;  // "scale 1", "full screen"
    std::function<void(Desktop&)> make;
    double scale = 0;  // the output's scale after it; 0 where it stays
};

// A process that runs beside a compositor in its session.
struct Companion {
    std::vector<std::string> argv;
    std::string socket = "";  // what it opens in the runtime directory once it serves; empty for none
};

// What a compositor is started with, nested in a window on a private Xvfb.
struct Session {
    double scale;
    int outputWidth, outputHeight;  // screen units
    std::string display;            // the private Xvfb
    std::string home;               // a HOME of its own, for its settings
    std::string runtimeDir;
    std::string socket;             // the Wayland socket's name, where it can be chosen
    Version version;                // of the compositor's package
    bool x11;                       // an X11 desktop, whose scale is its Xft.dpi

    // So many screen units in pixels: on Wayland, rounded half away from
    // zero, as the fractional-scale protocol has a buffer sized; on X11,
    // where the scale is only the fonts' dots per inch, the same.
    int pixels(int units) const;
    // The scale as the compositors' settings write it: "2", "1.25".
    std::string scaleText() const;
};

// One row of the table of desktops in desktop.cpp: a desktop's compositor,
// nested on a private Xvfb, or its X11 window manager, on one of its own,
// and what it shows at each scale.
struct Compositor {
    const char* name;     // the row's name in the tests' names
    const char* desktop;  // the desktop it is the compositor of
    // Debian's, beside the test packages, its own first; "NAME?" for one
    // that only some releases have and need
    std::vector<std::string> packages;
    std::string executable;
    // Its command line and environment, after writing any settings it reads.
    std::function<std::vector<std::string>(const Session&, std::map<std::string, std::string>* env)> start;
    std::vector<Scale> scales;
    // The compositor's own request to close the window titled Brambleview,
    // as its keyboard shortcut or its command sends it, and its name; none
    // where it has none.
    std::function<void(Desktop&)> requestClose = nullptr;
    const char* closeRequest = "none";
    // A window manager of an X11 desktop, whose programs are its Xvfb's
    // clients, scaled by Xft.dpi; it resizes the window titled Brambleview
    // with this, as its user would.
    bool x11 = false;
    std::function<void(Desktop&)> resizeWindow = nullptr;
    // A compositor with no window of its own, whose output is read through
    // mutter's ScreenCast and typed on through its RemoteDesktop.
    bool headless = false;
    // Maximizes the window titled Brambleview, as its user would.
    std::function<void(Desktop&)> maximize = nullptr;
    bool namesItsSocket = false;   // else it picks wayland-N itself
    bool refusesRoot = false;      // it runs as nobody when the tests run as root
    bool needsSessionBus = false;
    bool copyExecutable = false;   // run a plain copy under the same name, without the binary's file capability
    bool tilesWindows = false;     // so the window takes the space it is given, not 800 x 600
    // What must run in the session beside it, in order.
    std::function<std::vector<Companion>(const Session&)> companions = nullptr;
    // Anything to set once it runs, such as the output's scale.
    std::function<void(Desktop&)> configure = nullptr;
    // Changes made under the window, in turn, starting at this scale.
    std::vector<Change> changes = {};
    double changesFrom = 1;
    // How it runs, in a few words, for the docs.
    const char* howItRuns = "";
};

// The desktops the tests run on.
const std::vector<Compositor>& desktops();

// What a row expects at this scale, with the compositor of this version.
const Scale& expectationAt(const Compositor& compositor, double scale, const Version& version);

// The table as docs/desktops.md shows it, in Markdown.
std::string describeDesktops();

struct DesktopOptions {
    bool withSessionBus = false;  // one is started anyway where the compositor needs it
    std::string socket = "brambleview-test";
};

// One compositor running, with its own Xvfb, runtime directory, socket,
// home and, where it needs one or one is asked for, session bus.
class Desktop {
public:
    // Throws, with its log, when it does not come up.
    Desktop(const Compositor& compositor, double scale, const DesktopOptions& options = {});
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const Compositor& compositor() const { return compositor_; }
    const Session& session() const { return session_; }

    // What a client of this desktop finds in its environment.
    std::map<std::string, std::string> clientEnvironment() const;

    // The whole output, in pixels; empty when it cannot be read.
    Image screenshot();
    // A headless compositor's output read, and its keys typed, through a
    // screen cast and remote desktop session made anew.
    void restartScreenCast();

    // Keys and the pointer of the desktop's seat, through the Xvfb it runs on.
    XClient& input() { return client_; }

    // A key of the desktop's seat, held down or let go: through the Xvfb,
    // or a headless compositor's RemoteDesktop.
    void pressKey(KeySym key);
    void releaseKey(KeySym key);

    // Runs a helper command of the desktop's (swaymsg, dbus-send) as the
    // compositor's own user, in its session, and returns what it printed;
    // throws, naming the command and what it printed, when it fails.
    std::string runHelper(const std::vector<std::string>& argv);
    // The same, for a helper that may fail while the desktop settles:
    // whether it succeeded.
    bool tryHelper(const std::vector<std::string>& argv, std::string* output = nullptr);

    // The window on the Xvfb that shows the compositor's output.
    void outputWindowSize(int* width, int* height);
    void resizeOutputWindow(int width, int height);

    // How many clients are connected to the compositor's socket now, as
    // the kernel lists the compositor's side of their connections.
    int clientsConnected() const;

    // Ends the compositor with this signal, SIGKILL as a crash would end it
    // or SIGTERM as a logout does, and then what runs beside it; on X11,
    // the X server, killed.
    void kill(int signal = SIGKILL);

    // The program's window on an X11 desktop; None after the time-out.
    Window programWindow(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::string log() const;

private:
    std::map<std::string, std::string> environment() const;
    void runAsCompositorsUser(SpawnOptions* options) const;
    void stop();
    void startSessionBus();
    void startCompanion(const Companion& companion);
    bool waitUntilServing(const std::string& name, pid_t server);
    void startCompositor();
    void waitUntilReady();

    const Compositor& compositor_;
    Session session_;
    RuntimeDir runtime_;
    TempDir home_;
    XServer xserver_;
    XClient client_{xserver_.display()};
    Window output_ = None;
    bool hasSessionBus_;
    pid_t bus_ = -1;
    std::vector<pid_t> companions_;
    pid_t pid_ = -1;
    std::unique_ptr<MutterScreenCast> screenCast_;
};

#endif
