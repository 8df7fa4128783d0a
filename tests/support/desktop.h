#ifndef BRAMBLEVIEW_TESTS_DESKTOP_H
#define BRAMBLEVIEW_TESTS_DESKTOP_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image.h"
#include "temp_dir.h"
#include "x_client.h"
#include "xserver.h"

class Desktop;
struct SpawnOptions;

// A process that runs beside a compositor in its session.
struct Companion {
    std::vector<std::string> argv;
    std::string socket;  // what it opens in the runtime directory once it serves; empty for none
};

// What a desktop's compositor needs to run nested in a window on a private
// Xvfb, at a given output scale; one row of the table in desktop.cpp.
struct Session {
    double scale;                   // 1, 2, or a fraction such as 1.25
    int outputWidth, outputHeight;  // screen units
    std::string display;            // the private Xvfb
    std::string home;               // a HOME of its own, for its settings
    std::string runtimeDir;
    std::string socket;             // the Wayland socket's name, where it can be chosen

    // So many screen units in pixels, rounded half away from zero, as the
    // fractional-scale protocol has a buffer sized.
    int pixels(int units) const;
    // The scale as the compositors' settings write it: "2", "1.25".
    std::string scaleText() const;
};

struct Compositor {
    const char* name;
    // Debian's, beside the test packages; "NAME?" for one that only some
    // releases have and need
    std::vector<std::string> packages;
    std::string executable;
    // Its command line and environment, after writing any settings it reads.
    std::function<std::vector<std::string>(const Session&, std::map<std::string, std::string>* env)> start;
    bool namesItsSocket;        // else it picks wayland-N itself
    bool refusesRoot;           // it runs as nobody when the tests run as root
    bool needsSessionBus;
    bool copyExecutable;        // run a plain copy under the same name, without the binary's file capability
    bool tilesWindows;          // so the window takes the space it is given, not 800 x 600
    // It scales by 1.25, 1.5 and 1.75 too, as laptops' desktops do.
    bool fractionalScales;
    // The first frame shown whole at a scale above 1. Where the compositor
    // hands a new window the output's scale before the first frame, GLFW
    // reports the scaled framebuffer at once, but Mesa's EGL on Wayland
    // sizes the drawable anew only at a swap, so frame 1 is drawn into the
    // unscaled size and shown stretched, part of it missing: frame 2 is the
    // first drawn at the window's true size. Where the scale comes after
    // frame 1, frame 1 is drawn unscaled and shown scaled up, whole. 0
    // where no frame is known to be the first: the picture is checked
    // once it settles.
    long firstWholeFrameScaled;
    // What must run in the session beside it, in order; may be empty.
    std::function<std::vector<Companion>()> companions;
    // Anything to set once it runs, such as the output's scale; may be empty.
    std::function<void(Desktop&)> configure;
    // The compositor's own request to close the window titled Brambleview,
    // as its keyboard shortcut or its command sends it; none where it has none.
    std::function<void(Desktop&)> requestClose;
};

// The desktops the tests run on: weston, sway, labwc, GNOME's mutter and KDE's KWin.
const std::vector<Compositor>& desktops();

// One compositor running, with its own Xvfb, runtime directory, socket,
// home and, where it needs one or one is asked for, session bus.
class Desktop {
public:
    // Throws, with its log, when it does not come up.
    Desktop(const Compositor& compositor, double scale, bool withSessionBus = false);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const Compositor& compositor() const { return compositor_; }
    const Session& session() const { return session_; }

    // What a client of this desktop finds in its environment.
    std::map<std::string, std::string> clientEnvironment() const;

    // The whole output, in pixels; empty when it cannot be read.
    Image screenshot() { return client_.capture(output_); }

    // Keys and the pointer of the desktop's seat, through the Xvfb it runs on.
    XClient& input() { return client_; }

    // Runs a helper command of the desktop's (swaymsg, dbus-send) as the
    // compositor's own user, in its session; its exit status, and what it
    // printed where asked.
    int runHelper(const std::vector<std::string>& argv, std::string* output = nullptr);

    // The window on the Xvfb that shows the compositor's output.
    void outputWindowSize(int* width, int* height);
    void resizeOutputWindow(int width, int height);

    std::string log() const;

private:
    std::map<std::string, std::string> environment() const;
    void runAsCompositorsUser(SpawnOptions* options) const;
    void stop();
    void startSessionBus();
    void startCompanion(const Companion& companion);
    bool waitForSocket(const std::string& name, pid_t server);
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
};

#endif
