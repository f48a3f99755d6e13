/*
 * Lets a test decide whether to skip, find the process behind the secret service and lock its
 * default collection, using blocking GDBus and libsecret calls. The functions share no state, and
 * the flag is only read from the environment, so it does not itself probe for a daemon.
 */
#pragma once
// Helpers for tests that run under with-keyring.sh against a real keyring daemon.

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <sys/types.h>

#include <cstdlib>
#include <string_view>

namespace kx::keyringtest {

inline constexpr std::string_view skipReason =
    "no keyring daemon: run through with-keyring.sh (dbus-run-session + gnome-keyring-daemon)";

inline bool daemonRunning() {
    const char* flag = std::getenv("KX_KEYRING_TESTS");
    return flag && std::string_view(flag) == "1";
}

// The process that owns the service's name on the session bus; 0 when unknown.
inline pid_t servicePid() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return 0;
    }
    // The bus itself answers this query, not the service, so it does not depend on the service
    // being responsive. The wait is limited to 2000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return 0;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// Locks the default collection; nothing unlocks it again without a prompt.
inline void lockDefaultCollection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
    // The list borrows the collection without taking a reference, so g_list_free releases only the
    // list and the collection is still valid for the check below.
    GList* objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    // The call returns how many objects were locked, and the list holds one.
    ASSERT_EQ(locked, 1) << (error ? error->message : "");
    ASSERT_TRUE(secret_collection_get_locked(collection));
    g_object_unref(collection);
    g_object_unref(service);
}

}  // namespace kx::keyringtest
