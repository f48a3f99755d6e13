/*
 * Takes an inhibitor lock from logind for each assertion and keeps its descriptor in held_ under
 * an id of its own; closing the descriptor, in release() or the destructor, ends the lock. The
 * mutex guards the map, the id counter and the last error but is not held during the bus call, so
 * a slow logind does not block release() or lastError().
 */
#include "Vantorix_Host/dbus/LogindIdleSleepInhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace kx {

LogindIdleSleepInhibitor::~LogindIdleSleepInhibitor() {
    for (auto& [id, fd] : held_) ::close(fd);
}

std::optional<std::uint32_t> LogindIdleSleepInhibitor::createIdleSleepAssertion(
    std::string_view reason) {
    // Takes the mutex itself, so it must be called without holding it.
    auto fail = [this](std::string why) -> std::optional<std::uint32_t> {
        std::lock_guard guard(mutex_);
        lastError_ = std::move(why);
        return std::nullopt;
    };
    GError* error = nullptr;
    GDBusConnection* bus =
        busAddress_
            ? g_dbus_connection_new_for_address_sync(
                  busAddress_->c_str(),
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error)
            : g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        std::string why = error ? error->message : "no system bus";
        g_clear_error(&error);
        return fail(why);
    }
    // The "s" format needs a NUL-terminated string, which a string_view does not promise.
    const std::string why(reason);
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", std::string(who).c_str(), why.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &fds, nullptr,
        &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        std::string message = error ? error->message : "Inhibit failed";
        g_clear_error(&error);
        if (fds) g_object_unref(fds);
        return fail(message);
    }
    // The "h" value is an index into the descriptor list, not a descriptor: with index 0 and a
    // list holding 17, fd becomes 17. An index outside the list leaves fd at -1, and the received
    // descriptors are all closed.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (fds != nullptr) {
        // Take the descriptors out of the list: a copy left in it would keep the lock alive.
        gint count = 0;
        gint* stolen = g_unix_fd_list_steal_fds(fds, &count);
        g_object_unref(fds);
        for (gint i = 0; i < count; ++i) {
            if (i == index) {
                fd = stolen[i];
            } else {
                ::close(stolen[i]);
            }
        }
        g_free(stolen);
    }
    if (fd < 0) return fail("Inhibit answered without a descriptor");
    std::lock_guard guard(mutex_);
    held_.emplace(++next_, fd);
    lastError_.reset();
    return next_;
}

void LogindIdleSleepInhibitor::release(std::uint32_t id) {
    int fd = -1;
    {
        std::lock_guard guard(mutex_);
        auto it = held_.find(id);
        if (it == held_.end()) return;
        fd = it->second;
        // Erasing under the lock lets just one of two racing releases close the descriptor; the
        // other finds no entry and returns, so a number the system has since reused is not closed
        // by mistake.
        held_.erase(it);
    }
    ::close(fd);
}

std::optional<std::string> LogindIdleSleepInhibitor::lastError() const {
    std::lock_guard guard(mutex_);
    return lastError_;
}

}  // namespace kx
