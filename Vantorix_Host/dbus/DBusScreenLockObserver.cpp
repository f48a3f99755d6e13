/*
 * Follows the screen lock by running a GLib main loop on a thread of its own and passing what the
 * bus signals say to the handler on that thread. start() builds a Watch, launches its run() and
 * blocks until the subscriptions are made; stop() queues a quit on the Watch's context, joins the
 * thread and frees the Watch. Neither may be called from the handler, since both can join the
 * thread it runs on.
 */
#include "Vantorix_Host/dbus/DBusScreenLockObserver.hpp"

#include <gio/gio.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "input/ScreenLockState.hpp"

namespace kx {

struct DBusScreenLockObserver::Watch {
    Handler handler;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    bool logind = false;
    bool screenSaver = false;

    // The thread must be joined before this runs: run() uses both objects to its end, and
    // destroying a joinable std::thread terminates the process.
    ~Watch() {
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }

    void report(bool locked) {
        if (handler) handler(locked);
    }

    // Serves both logind subscriptions, told apart by the interface name. One lock can arrive
    // twice, as Lock and as a LockedHint change; nothing here filters repeats, so the handler must
    // bear the same value again.
    static void onLogind(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                         const gchar* member, GVariant* parameters, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        if (std::strcmp(interface, "org.freedesktop.login1.Session") == 0) {
            if (std::strcmp(member, "Lock") == 0) watch->report(true);
            if (std::strcmp(member, "Unlock") == 0) watch->report(false);
            return;
        }
        // PropertiesChanged (s a{sv} as) of the session: its LockedHint.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        GVariant* changed = g_variant_get_child_value(parameters, 1);
        gboolean locked = FALSE;
        // A change that does not name LockedHint leaves has false and reports nothing; one with
        // LockedHint true reports true.
        const bool has = g_variant_lookup(changed, "LockedHint", "b", &locked);
        g_variant_unref(changed);
        if (has) watch->report(locked != FALSE);
    }

    static void onScreenSaver(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar*, GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean active = FALSE;
        g_variant_get(parameters, "(b)", &active);
        static_cast<Watch*>(data)->report(active != FALSE);
    }

    static gboolean quit(gpointer data) {
        g_main_loop_quit(static_cast<Watch*>(data)->loop);
        return G_SOURCE_REMOVE;
    }

    // The watch thread: subscribes, says whether anything is watched, runs until quit.
    void run(std::promise<bool>* ready) {
        // GDBus delivers signals to the context that is the thread's default at subscription, so
        // this push has to come before the subscribe calls; otherwise the callbacks would not run
        // on this loop.
        g_main_context_push_thread_default(context);
        GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        guint lockSignals = 0, hintChanges = 0, saverSignals = 0;
        const std::optional<std::string> path =
            system ? ScreenLockProbe::logindSessionPath(lookupTimeoutMs) : std::nullopt;
        if (path) {
            lockSignals = g_dbus_connection_signal_subscribe(
                system, "org.freedesktop.login1", "org.freedesktop.login1.Session", nullptr,
                path->c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onLogind, this, nullptr);
            // Matching the first argument to the session interface leaves out property changes of
            // other interfaces on the same object.
            hintChanges = g_dbus_connection_signal_subscribe(
                system, "org.freedesktop.login1", "org.freedesktop.DBus.Properties",
                "PropertiesChanged", path->c_str(), "org.freedesktop.login1.Session",
                G_DBUS_SIGNAL_FLAGS_NONE, onLogind, this, nullptr);
            logind = true;
        }
        if (session) {
            saverSignals = g_dbus_connection_signal_subscribe(
                session, "org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver",
                "ActiveChanged", "/org/freedesktop/ScreenSaver", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                onScreenSaver, this, nullptr);
            screenSaver = true;
        }
        // Both flags are set before this and not written again, so start()'s wait on the future
        // makes them readable from its thread without a lock.
        ready->set_value(logind || screenSaver);
        g_main_loop_run(loop);
        // The shared bus connections can outlive this Watch, so subscriptions that point to it
        // must go first. An id of 0 means that nothing was subscribed.
        if (lockSignals) g_dbus_connection_signal_unsubscribe(system, lockSignals);
        if (hintChanges) g_dbus_connection_signal_unsubscribe(system, hintChanges);
        if (saverSignals) g_dbus_connection_signal_unsubscribe(session, saverSignals);
        // Unsubscribed callbacks may still sit in the context as idle sources: run them out
        // while the handler still exists (they see nothing subscribed and do nothing).
        while (g_main_context_iteration(context, FALSE)) {
        }
        if (system) g_object_unref(system);
        if (session) g_object_unref(session);
        g_main_context_pop_thread_default(context);
    }
};

DBusScreenLockObserver::DBusScreenLockObserver() = default;

DBusScreenLockObserver::~DBusScreenLockObserver() {
    stop();
}

bool DBusScreenLockObserver::start(Handler handler) {
    stop();
    auto watch = std::make_unique<Watch>();
    watch->handler = std::move(handler);
    watch->context = g_main_context_new();
    watch->loop = g_main_loop_new(watch->context, FALSE);
    // Shared with the thread because start() can wake and return while set_value() is still
    // finishing inside the promise.
    auto ready = std::make_shared<std::promise<bool>>();
    auto answer = ready->get_future();
    Watch* raw = watch.get();
    watch->thread = std::thread([raw, ready] { raw->run(ready.get()); });
    const bool watching = answer.get();
    watch_ = std::move(watch);
    // Even with nothing watched the thread enters its loop, so it still has to be quit and joined.
    if (!watching) stop();
    return watching;
}

void DBusScreenLockObserver::stop() {
    if (!watch_) return;
    // Queued on the context instead of calling g_main_loop_quit() from here: run() answers start()
    // before it enters the loop, and a quit that came ahead of g_main_loop_run() would be lost.
    g_main_context_invoke(watch_->context, Watch::quit, watch_.get());
    watch_->thread.join();
    watch_.reset();
}

bool DBusScreenLockObserver::watchesLogind() const {
    return watch_ && watch_->logind;
}

bool DBusScreenLockObserver::watchesScreenSaver() const {
    return watch_ && watch_->screenSaver;
}

}  // namespace kx
