// mutter's ScreenCast and RemoteDesktop, through which a headless GNOME is
// read and typed on.
#ifndef BRAMBLEVIEW_TESTS_SCREENCAST_H
#define BRAMBLEVIEW_TESTS_SCREENCAST_H

#include <map>
#include <memory>
#include <string>

#include "image.h"

typedef struct _GDBusConnection GDBusConnection;

// GNOME's own view of a headless mutter's output, as a remote desktop has
// it: a RemoteDesktop session over the session bus, whose ScreenCast
// records the monitor to a PipeWire stream, read a frame at a time in
// physical pixels, and whose keyboard types on the seat. mutter keeps the
// sessions only while this connection lasts.
class MutterScreenCast {
public:
    // Throws, saying which step failed, when the stream does not come.
    MutterScreenCast(const std::map<std::string, std::string>& sessionEnvironment, const std::string& monitor);
    ~MutterScreenCast();
    MutterScreenCast(const MutterScreenCast&) = delete;
    MutterScreenCast& operator=(const MutterScreenCast&) = delete;

    // One frame of the monitor, through GStreamer's pipewiresrc; empty
    // when none came.
    Image frame();

    // A key of the seat by its evdev code (KEY_ENTER is 28), pressed or released.
    void key(int code, bool pressed);

private:
    std::map<std::string, std::string> env_;
    GDBusConnection* bus_ = nullptr;
    std::string remoteDesktop_;  // the session's object path
    unsigned node_ = 0;          // the PipeWire stream's node
};

#endif
