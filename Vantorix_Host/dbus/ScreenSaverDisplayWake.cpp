/*
 * Sends each request to the screen-saver service as one blocking call and reduces the answer to a
 * plain value. callScreenSaver() does the bus work and gives null for a missing bus, an error, a
 * timeout or a reply of the wrong type; its callers turn that null into their own failure result,
 * except release(), which ignores it.
 */
#include "Vantorix_Host/dbus/ScreenSaverDisplayWake.hpp"

#include <gio/gio.h>

namespace kx {
namespace {

// One call to the screen-saver service; the reply or null.
GVariant* callScreenSaver(const char* method, GVariant* arguments, const GVariantType* replyType) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        // The call below would consume the floating arguments; on this early return they must be
        // sunk and freed here or they leak.
        if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", method, arguments, replyType, G_DBUS_CALL_FLAGS_NONE,
        ScreenSaverDisplayWake::callTimeoutMs, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(bus);
    return reply;
}

}  // namespace

std::optional<std::uint32_t> ScreenSaverDisplayWake::holdDisplayAwake(std::string_view reason) {
    const std::string why(reason);
    GVariant* reply = callScreenSaver(
        "Inhibit", g_variant_new("(ss)", std::string(application).c_str(), why.c_str()),
        G_VARIANT_TYPE("(u)"));
    if (reply == nullptr) return std::nullopt;
    guint32 cookie = 0;
    g_variant_get(reply, "(u)", &cookie);
    g_variant_unref(reply);
    // The cookie doubles as the id that release() sends back; a cookie of 0 is still a value,
    // unlike nullopt.
    return cookie;
}

void ScreenSaverDisplayWake::release(std::uint32_t id) {
    if (GVariant* reply = callScreenSaver("UnInhibit", g_variant_new("(u)", id), nullptr))
        g_variant_unref(reply);
}

bool ScreenSaverDisplayWake::reportUserActivity(std::string_view) {
    // The service's call takes no name.
    GVariant* reply = callScreenSaver("SimulateUserActivity", nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

bool ScreenSaverDisplayWake::displayAsleep() {
    GVariant* reply = callScreenSaver("GetActive", nullptr, G_VARIANT_TYPE("(b)"));
    // A service that cannot be asked counts as a display that is awake.
    if (reply == nullptr) return false;
    // GVariant stores a gboolean, which is wider than bool, so the variable must have that type.
    gboolean active = FALSE;
    g_variant_get(reply, "(b)", &active);
    g_variant_unref(reply);
    return active;
}

}  // namespace kx
