// A desktop of the table running for a test, of one of four kinds, each
// ready, read and typed on in its own way.
#ifndef BRAMBLEVIEW_TESTS_DESKTOP_H
#define BRAMBLEVIEW_TESTS_DESKTOP_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop_rows.h"
#include "image.h"
#include "temp_dir.h"
#include "x_client.h"
#include "xserver.h"

struct SpawnOptions;

struct DesktopOptions {
    bool withSessionBus = false;  // one is started anyway where the compositor needs it
    std::string socket = "brambleview-test";
};

// One compositor or window manager running, with its own Xvfb, runtime
// directory, socket, home and, where it needs one or one is asked for,
// session bus.
class Desktop {
public:
    // The desktop of this row at this scale, of the row's kind, once it is
    // ready; throws, with its log, when it does not come up.
    static std::unique_ptr<Desktop> start(const Compositor& compositor, double scale,
                                          const DesktopOptions& options = {});
    virtual ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const Compositor& compositor() const { return compositor_; }
    const Session& session() const { return session_; }

    // What a client of this desktop finds in its environment.
    std::map<std::string, std::string> clientEnvironment() const;

    // So many screen units of a window, in pixels on the output.
    virtual int pixels(int units) const { return session_.pixels(units); }

    // The whole output, in pixels; empty when it cannot be read.
    virtual Image screenshot();
    // What the desktop's own change (of its scale) may have ended of the
    // test's view of the output, made anew.
    virtual void outputChanged() {}

    // Keys and the pointer of the desktop's seat, through the Xvfb it runs on.
    XClient& input() { return client_; }

    // A key of the desktop's seat, held down or let go.
    virtual void pressKey(KeySym key);
    virtual void releaseKey(KeySym key);

    // Runs a helper command of the desktop's (swaymsg, dbus-send) as the
    // compositor's own user, in its session, and returns what it printed;
    // throws, naming the command and what it printed, when it fails.
    std::string runHelper(const std::vector<std::string>& argv);
    // The same, for a helper that may fail while the desktop settles:
    // whether it succeeded.
    bool tryHelper(const std::vector<std::string>& argv, std::string* output = nullptr);

    // Starts a process beside the desktop, in its session, as its user, and
    // waits until it serves on its socket; it ends with the desktop.
    void startBeside(const Companion& companion);
    // Kills what the row's route started, as a link dropped would end it.
    void cutRoute();

    // The window on the Xvfb that shows the compositor's output.
    void outputWindowSize(int* width, int* height);
    void resizeOutputWindow(int width, int height);
    // Where the output's last pixel is in that window, where the window
    // frames the output (mutter's development kit); else its own last.
    void outputEndsAt(int x, int y) { outputEnd_ = {x, y}; }

    // How many clients are connected to the compositor's socket now, as
    // the kernel lists the compositor's side of their connections.
    int clientsConnected() const;

    // Ends the desktop with this signal, SIGKILL as a crash would end it
    // or SIGTERM as a logout does, and then what runs beside it.
    virtual void kill(int signal = SIGKILL);
    // Stops the compositor where it is, as a frozen one, and lets it go on.
    void freeze();
    void thaw();

    // The program a test runs on the desktop, by its process, as the
    // desktop's own tools can pick its window.
    void runs(pid_t program) { program_ = program; }
    pid_t program() const { return program_; }
    // The program's window on the Xvfb, by its process; None after the
    // time-out.
    Window programWindow(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    std::string log() const;

protected:
    Desktop(const Compositor& compositor, double scale, const DesktopOptions& options, Size xserverSize);

    // What names the desktop to its clients and helpers.
    virtual std::map<std::string, std::string> displayVariables() const = 0;
    // Waits until the started desktop serves; throws, through fail(), when
    // it does not.
    virtual void waitUntilReady() = 0;
    [[noreturn]] void fail(const std::string& what);
    // Sets the desktop up as its row has it, once it runs.
    void configure();
    // Whether the desktop still runs; fails, saying so, when it has ended.
    void expectRunning(const std::string& before);
    void stop();

    const Compositor& compositor_;
    Session session_;
    RuntimeDir runtime_;
    TempDir home_;
    XServer xserver_;
    XClient client_{xserver_.display()};
    Window output_ = None;
    Size outputEnd_ = {-1, -1};
    pid_t pid_ = -1;
    pid_t program_ = 0;

    // The session's environment: its runtime directory, home and bus.
    std::map<std::string, std::string> environment() const;

private:
    void runAsCompositorsUser(SpawnOptions* options) const;
    void startSessionBus();
    void startCompanion(const Companion& companion);
    bool waitUntilServing(const std::string& name, pid_t server);
    void startCompositor();
    void run();

    Setup setup_;
    std::string routedSocket_;  // where the row's route has the program connect
    bool hasSessionBus_;
    pid_t bus_ = -1;
    std::vector<pid_t> companions_;
    std::vector<pid_t> beside_;  // started once it runs, the route's among them
};

#endif
