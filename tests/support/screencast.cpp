// mutter's ScreenCast and RemoteDesktop, through which a headless GNOME is
// read and typed on.
#include "screencast.h"

#include <gio/gio.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "png_image.h"
#include "spawn.h"
#include "temp_dir.h"
#include "test_environment.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {

// Each of these strings serves both as the destination on the bus and as the interface that holds
// CreateSession; the session objects have longer interface names, spelled out at each call.
const char* const remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
const char* const screenCastName = "org.gnome.Mutter.ScreenCast";

// A method call that must succeed; its reply, which the caller unrefs.
GVariant* call(GDBusConnection* bus, const char* destination, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType)
{
    // The call blocks for up to 20000 ms. A reply whose type differs from replyType comes back as
    // an error too, so callers can unpack a reply without checking its shape.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path.c_str(), interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
                                                  &error);
    if (reply == nullptr) {
        // The message is copied first, because g_clear_error frees the text it belongs to.
        const std::string why = error != nullptr ? error->message : "no reply";
        g_clear_error(&error);
        throw std::runtime_error(std::string(interface) + "." + method + " failed: " + why);
    }
    return reply;
}

// The object path in a reply of type (o).
std::string objectPath(GVariant* reply)
{
    const char* path = nullptr;
    // The & in the format borrows the string from inside the reply instead of copying it, so the
    // path has to be in result before the reply is unreferenced.
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

// The user data is the address of node_, which the constructor passes when it subscribes. This
// runs only while the constructor iterates the main context, so node_ is written on the
// constructing thread and needs no lock.
void onStreamAdded(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                   gpointer node)
{
    g_variant_get(parameters, "(u)", static_cast<unsigned*>(node));
}

}  // namespace

MutterScreenCast::MutterScreenCast(const std::map<std::string, std::string>& sessionEnvironment,
                                   const std::string& monitor)
    : env_(sessionEnvironment)
{
    GError* error = nullptr;
    // A connection made from an address is private to this object, not GLib's shared session bus.
    // An environment without DBUS_SESSION_BUS_ADDRESS makes at() throw std::out_of_range before
    // anything is opened.
    bus_ = g_dbus_connection_new_for_address_sync(
        env_.at("DBUS_SESSION_BUS_ADDRESS").c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                          | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
        const std::string why = error->message;
        g_clear_error(&error);
        throw std::runtime_error("no connection to the session bus: " + why);
    }
    remoteDesktop_ = objectPath(call(bus_, remoteDesktopName, "/org/gnome/Mutter/RemoteDesktop", remoteDesktopName,
                                     "CreateSession", nullptr, "(o)"));
    // Properties.Get wraps its result in a variant, hence the reply type (v); the inner value is
    // passed on as it is, whatever its own type.
    GVariant* id = call(bus_, remoteDesktopName, remoteDesktop_, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)");
    GVariant* value = nullptr;
    g_variant_get(id, "(v)", &value);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // This id ties the screen cast to the remote desktop session, which is why Start and Stop are
    // later called on the remote desktop session alone.
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", value);
    g_variant_unref(id);
    const std::string screenCast = objectPath(call(bus_, screenCastName, "/org/gnome/Mutter/ScreenCast",
                                                   screenCastName, "CreateSession",
                                                   g_variant_new("(a{sv})", &options), "(o)"));
    // The null stands for an empty a{sv}: the monitor is recorded with no extra options.
    const std::string stream = objectPath(call(bus_, screenCastName, screenCast, "org.gnome.Mutter.ScreenCast.Session",
                                               "RecordMonitor", g_variant_new("(sa{sv})", monitor.c_str(), nullptr),
                                               "(o)"));
    // Subscribed before Start, since a signal sent before the match exists would be lost and the
    // wait below would run out. The stream's path keeps out signals of other streams.
    const unsigned subscription = g_dbus_connection_signal_subscribe(
        bus_, screenCastName, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onStreamAdded, &node_, nullptr);
    g_variant_unref(call(bus_, remoteDesktopName, remoteDesktop_, "org.gnome.Mutter.RemoteDesktop.Session", "Start",
                         nullptr, "()"));
    // the signal comes through this connection's own main context
    GMainContext* context = g_main_context_get_thread_default();
    waitUntil(
        [&] {
            // Handles whatever is already queued without blocking, then lets waitUntil check the
            // node and its deadline; 0 means that no stream has been announced yet.
            while (g_main_context_iteration(context, FALSE)) {
            }
            return node_ != 0;
        },
        deadline::desktopReady, 10ms);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    if (node_ == 0)
        throw std::runtime_error("mutter's screen cast of " + monitor + " gave no PipeWire stream within "
                                 + std::to_string(deadline::desktopReady.count()) + " s (" + loadNow() + ")");
}

MutterScreenCast::~MutterScreenCast()
{
    if (bus_ == nullptr)
        return;
    // Called directly and not through call(), which throws on failure, as a destructor must not.
    // The error is dropped and the wait is cut to 5000 ms, so a mutter that is already gone does
    // not hold up the teardown for long.
    GVariant* reply = g_dbus_connection_call_sync(bus_, remoteDesktopName, remoteDesktop_.c_str(),
                                                  "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_object_unref(bus_);
}

// Each call runs a new GStreamer pipeline on the stream, which ends by itself after one buffer.
// The arguments reach it without a shell, so each "!" is passed as it stands. The scratch
// directory has to last until readPng has read the file.
Image MutterScreenCast::frame()
{
    TempDir scratch;
    const std::string png = (scratch.path() / "frame.png").string();
    SpawnOptions options;
    // the frame as mutter paints it, in 8-bit RGB: a YUV format would be
    // converted, each colour a few steps off
    options.argv = {"/usr/bin/gst-launch-1.0", "-q", "pipewiresrc", "path=" + std::to_string(node_),
                    "num-buffers=1", "always-copy=true", "!", "video/x-raw,format=BGRx", "!", "videoconvert", "!",
                    "pngenc", "!", "filesink", "location=" + png};
    options.env = testEnvironment(env_);
    const pid_t gstreamer = spawnChild(options);
    // No status means that the pipeline was still running at the deadline, for instance because no
    // frame arrived; it is then stopped with its group. A missing status, a nonzero exit code and
    // a death by signal (128 + its number) all compare unequal to 0 and give the empty image.
    const std::optional<int> status = waitForChild(gstreamer, deadline::helper);
    if (!status)
        stopChild(gstreamer);
    return status == 0 ? readPng(png) : Image();
}

// Returns once mutter has replied, and throws if the call fails. A keystroke takes two calls, such
// as key(28, true) and then key(28, false); without the second the key stays down on the seat.
void MutterScreenCast::key(int code, bool pressed)
{
    g_variant_unref(call(bus_, remoteDesktopName, remoteDesktop_, "org.gnome.Mutter.RemoteDesktop.Session",
                         "NotifyKeyboardKeycode", g_variant_new("(ub)", static_cast<unsigned>(code), pressed), "()"));
}
