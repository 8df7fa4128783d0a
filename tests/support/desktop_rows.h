// The rows of the table of desktops: what each desktop is, how it is
// started, and what it shows and does at each of its scales.
#ifndef BRAMBLEVIEW_TESTS_DESKTOP_ROWS_H
#define BRAMBLEVIEW_TESTS_DESKTOP_ROWS_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "debian_version.h"
#include "image.h"

class Desktop;

// How a new window is first shown at one scale.
struct Shown {
    enum class Way {
        FromFrame,     // whole from this frame on, drawn at the window's scale
        // frame 1 drawn at scale 1, before the compositor gives the window
        // its scale, and shown scaled up, whole; the frames drawn at the
        // scale after it right
        ScaledUp,
        OnceSettled,   // whole once it settles: no frame is known to be the first
        MayBeRefused,  // refused, ending the program's connection, or shown right
    };
    Way way = Way::FromFrame;
    // The first frame shown whole. Where the compositor hands a new window
    // the output's scale before the first frame, GLFW reports the scaled
    // framebuffer at once, but Mesa's EGL on Wayland sizes the drawable
    // anew only at a swap, so frame 1 is drawn into the unscaled size and
    // shown stretched, part of it missing: frame 2 is the first drawn at
    // the window's true size, or, where the scale reached GLFW only after
    // frame 1's swap (as under load), the first drawn after a swap at which
    // GLFW had it. Where the scale comes after frame 1, frame 1 is drawn
    // unscaled and shown scaled up, whole.
    long frame = 1;
    // Why the compositor may refuse the window, where GLFW's commits race
    // its first buffers.
    std::string refusal = "";
};

inline Shown fromFrame(long frame) { return {.way = Shown::Way::FromFrame, .frame = frame}; }
inline Shown scaledUp() { return {.way = Shown::Way::ScaledUp}; }
inline Shown onceSettled() { return {.way = Shown::Way::OnceSettled}; }
inline Shown mayBeRefused(const std::string& refusal)
{
    return {.way = Shown::Way::MayBeRefused, .refusal = refusal};
}

// What a row expects at one output scale.
struct Scale {
    double scale;  // 1, 2, or a fraction such as 1.25
    Shown shown = fromFrame(1);
    // The compositor's version from which this holds, up to the next
    // entry for the same scale; empty for every version.
    std::string since = "";
};

// Something done to the desktop, as its user or its own tools do it, and
// its name: "Alt+F4", "scale 2".
struct Action {
    std::string what = "none";
    std::function<void(Desktop&)> make = nullptr;
    explicit operator bool() const { return make != nullptr; }
};

// A change its user makes to the desktop under the window, as the desktop
// makes it: the window's picture must follow.
struct Change : Action {
    double scale = 0;  // the output's scale after it; 0 where it stays
    int monitors = 0;  // the monitors GLFW lists after it, as an output is turned off; 0 where not checked
};

// A process that runs beside a compositor in its session.
struct Companion {
    std::vector<std::string> argv;
    std::string socket = "";  // what it opens in the runtime directory once it serves; empty for none
};

// What a compositor is started with.
struct Session {
    double scale;
    int outputWidth, outputHeight;  // screen units
    std::string display;            // the private Xvfb
    std::string home;               // a HOME of its own, for its settings
    std::string runtimeDir;
    std::string socket;             // the Wayland socket's name, where it can be chosen
    Version version;                // of the compositor's package

    // So many screen units in pixels on Wayland: rounded half away from
    // zero, as the fractional-scale protocol has a buffer sized.
    int pixels(int units) const;
    // The scale as the compositors' settings write it: "2", "1.25".
    std::string scaleText() const;
};

using Start = std::function<std::vector<std::string>(const Session&, std::map<std::string, std::string>* env)>;
// A way for the program to reach the desktop other than the compositor's
// own socket, as waypipe forwards a program's Wayland connection over ssh:
// started once the desktop runs, it gives the socket to connect to.
using Route = std::function<std::string(Desktop&)>;
using Companions = std::function<std::vector<Companion>(const Session&)>;
using Configure = std::function<void(Desktop&)>;

// How a desktop is started and set up, from one version of it on.
struct Setup {
    std::string since;
    Start start;
    Companions companions = nullptr;  // what must run in the session beside it, in order
    Configure configure = nullptr;    // anything to set once it runs, such as the output's scale
};

// The four kinds of desktop, each started, read and typed on its own way.
enum class Kind {
    NestedWayland,     // a compositor nested in a window on a private Xvfb, read from that window
    X11WindowManager,  // an X11 window manager on a private Xvfb, its programs scaled by Xft.dpi
    HeadlessWayland,   // a compositor with no window, read through mutter's ScreenCast
    // a rootful Xwayland at -hidpi in the nested compositor's output at
    // scale 2, its programs scaled by Xft.dpi
    RootfulXwayland,
};

// Where a desktop puts a new window, and so how large it is.
enum class Placement {
    OwnSize,      // as large as the program asks: 800 x 600 screen units
    Tiled,        // as large as its tile, whatever the program asks
    FillsOutput,  // the whole output, as a kiosk shows its one window
    Maximized,    // as wide as the output, as a phone's shell maximizes every window
};

// The program's GL driver, where it is not Mesa's llvmpipe: what its
// environment sets to pick it, as a user picks one, and a library of it
// that the program has loaded once it draws with it.
struct Driver {
    std::string name;
    std::map<std::string, std::string> environment;
    std::string library;
    explicit operator bool() const { return !name.empty(); }
};

// What a row's desktop can be asked to do that some checks need, each
// stated in the row by the member that does it (Compositor::can).
enum class Ability {
    Close,         // its own request to close the window (.close)
    ResizeWindow,  // the window resized as its user resizes it (.resizeWindow)
    Maximize,      // the window maximized as its user does (.maximize)
    Change,        // changes to the desktop under the window (.changes)
    ListWindows,   // the windows it lists, by title (.listWindows)
};

// An ability a row's desktop does not offer, and why, for the docs; where
// `before` names a version of its package, only its versions before that.
struct Lack {
    Ability ability;
    const char* why;
    std::string before = "";
};

// The titles of the windows a desktop lists, as its own tools list them.
using ListWindows = std::function<std::vector<std::string>(Desktop&)>;

// Which run of the suite a row's tests belong to.
enum class Suite {
    EveryRun,  // with the rest of the suite, in each tree, wherever it runs
    Desktops,  // in the desktops' step, where whole desktop stacks can be installed
};

// One row of the table of desktops (desktops.cpp).
struct Compositor {
    const char* name;     // the row's name in the tests' names
    const char* desktop;  // the desktop it is the compositor of
    Kind kind = Kind::NestedWayland;
    Suite suite = Suite::Desktops;
    int fromDebian = 0;  // the first Debian release it runs on, which every row names
    // Debian's, beside the test packages, its own first; "NAME?" for one
    // that only some releases have and need
    std::vector<std::string> packages;
    std::string executable;
    // Its command line and environment, after writing any settings it
    // reads; what runs beside it, and what it is set to once it runs.
    Start start;
    Companions companions = nullptr;
    Configure configure = nullptr;
    // Those, for its later versions.
    std::vector<Setup> later = {};
    std::vector<Scale> scales;
    // Its own request to close the window titled Brambleview, as its
    // keyboard shortcut or its command sends it.
    Action close = {};
    // Resizes or maximizes the window titled Brambleview, as its user would.
    Configure resizeWindow = nullptr;
    Configure maximize = nullptr;
    // The windows it lists, as a task bar or its own tools list them.
    ListWindows listWindows = nullptr;
    // What it does not offer of the abilities every row says it has or
    // lacks (Close, ListWindows), and why.
    std::vector<Lack> lacks = {};
    // The checks that only rows that name them take (by their fixture's
    // name), which this one does.
    std::set<std::string> takesPartIn = {};
    bool namesItsSocket = false;   // else it picks wayland-N itself
    bool refusesRoot = false;      // it runs as nobody when the tests run as root
    bool needsSessionBus = false;
    bool copyExecutable = false;   // run a plain copy under the same name, without the binary's file capability
    Placement placement = Placement::OwnSize;
    // A headless compositor's output, as its screen cast names the monitor,
    // and whether the first key typed on it is lost.
    const char* monitor = "";
    bool firstKeyIsLost = false;
    // Its outputs' scales, side by side from the left, where it has more
    // than one: the first is the row's scale, where a new window opens.
    std::vector<double> outputScales = {};
    // Its output in pixels, at every scale, as a phone's: empty for the
    // tests' own, 1100 x 900 screen units at the scale.
    Size outputPixels = {0, 0};
    // How the program reaches it, where not through the compositor's socket.
    Route route = nullptr;
    Driver driver = {};
    // Changes made under the window, in turn, starting at this scale.
    std::vector<Change> changes = {};
    double changesFrom = 1;
    // How it runs, in a few words, for the docs.
    const char* howItRuns = "";

    // whether the program's window is on an X server
    bool onX11() const { return kind == Kind::X11WindowManager || kind == Kind::RootfulXwayland; }
    // Whether it can, by the member that does it; canHere, this version of it.
    bool can(Ability ability) const;
    bool canHere(Ability ability, const Version& version) const;
    bool hasRoute() const { return bool(route); }
    // Why it lacks this ability; null where it does not say.
    const char* whyItLacks(Ability ability) const;
    // How this version of it is started and set up.
    Setup setupFor(const Version& version) const;
};

// The desktops the tests run on.
const std::vector<Compositor>& desktops();

// What a row expects at this scale, with the compositor of this version.
const Scale& expectationAt(const Compositor& compositor, double scale, const Version& version);

// "2", "1.25"
std::string scaleText(double scale);

#endif
