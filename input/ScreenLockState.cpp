#include "input/ScreenLockState.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kx {

namespace {

// One synchronous call; the reply, or null when the bus or the service is not there.
GVariant* call(GBusType bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args, const char* replyType, int timeoutMs) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(bus, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, name, path, interface, method, args, G_VARIANT_TYPE(replyType),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(connection);
    return reply;
}

}  // namespace

std::optional<std::string> ScreenLockProbe::logindSessionPath(int timeoutMs) {
    GVariant* reply = nullptr;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id && *id) {
        reply = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "GetSession", g_variant_new("(s)", id),
                     "(o)", timeoutMs);
    } else {
        reply = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
                     "org.freedesktop.login1.Manager", "GetSessionByPID",
                     g_variant_new("(u)", static_cast<guint32>(getpid())), "(o)", timeoutMs);
    }
    if (!reply) return std::nullopt;
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string out = path;
    g_variant_unref(reply);
    return out;
}

std::optional<bool> ScreenLockProbe::logindLockedHint(int timeoutMs) {
    const auto path = logindSessionPath(timeoutMs);
    if (!path) return std::nullopt;
    GVariant* reply = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", path->c_str(),
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                           "(v)", timeoutMs);
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> out;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
}

std::optional<bool> ScreenLockProbe::screenSaverActive(int timeoutMs) {
    GVariant* reply =
        call(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
             "org.freedesktop.ScreenSaver", "GetActive", nullptr, "(b)", timeoutMs);
    if (!reply) return std::nullopt;
    gboolean active = FALSE;
    g_variant_get(reply, "(b)", &active);
    g_variant_unref(reply);
    return active != FALSE;
}

ScreenLockState ScreenLockProbe::combine(std::optional<bool> lockedHint,
                                         std::optional<bool> screenSaverActive) {
    if (lockedHint.value_or(false) || screenSaverActive.value_or(false)) {
        return ScreenLockState::locked;
    }
    if (lockedHint || screenSaverActive) return ScreenLockState::unlocked;
    return ScreenLockState::unknown;
}

ScreenLockState ScreenLockProbe::current(int timeoutMs) {
    return combine(logindLockedHint(timeoutMs), screenSaverActive(timeoutMs));
}

std::optional<std::pair<bool, std::string_view>> ScreenLockProbe::answerBeforeTyping(
    ScreenLockState state) {
    switch (state) {
        case ScreenLockState::unlocked:
            return std::pair<bool, std::string_view>{true, "already_unlocked"};
        case ScreenLockState::unknown:
            return std::pair<bool, std::string_view>{false, "failed"};
        case ScreenLockState::locked:
            break;
    }
    return std::nullopt;
}

}  // namespace kx
