#include "Vantorix_Host/dbus/DBusScreenLockObserver.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kx {
namespace {

void call(GBusType bus, const char* name, const char* path, const char* interface,
          const char* method, GVariant* args) {
    GDBusConnection* connection = g_bus_get_sync(bus, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, name, path, interface, method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(connection);
    ASSERT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    g_variant_unref(reply);
}

// What the observer reported, with a bounded wait for the next report.
struct Reports {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> seen;

    void add(bool locked) {
        std::lock_guard guard(lock);
        seen.push_back(locked);
        changed.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10),
                                [&] { return seen.size() >= count; });
    }
};

constexpr const char* sessionPath = "/org/freedesktop/login1/session/c9";

TEST(DBusScreenLockObserver, ReportsLogindAndScreenSaverChanges) {
    if (std::getenv("KX_LOGIND_MOCK") == nullptr)
        GTEST_SKIP() << "no mock services (run under with-logind-mock.sh)";
    call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
         "org.freedesktop.DBus.Mock", "AddSession",
         g_variant_new("(ssusb)", "c9", "seat0", static_cast<guint32>(getuid()), "owner", TRUE));
    setenv("XDG_SESSION_ID", "c9", 1);

    Reports reports;
    DBusScreenLockObserver observer;
    ASSERT_TRUE(observer.start([&](bool locked) { reports.add(locked); }));
    EXPECT_TRUE(observer.watchesLogind());
    EXPECT_TRUE(observer.watchesScreenSaver());

    call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", sessionPath, "org.freedesktop.login1.Session",
         "Lock", nullptr);
    ASSERT_TRUE(reports.waitFor(1));
    call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", sessionPath, "org.freedesktop.login1.Session",
         "SetLockedHint", g_variant_new("(b)", FALSE));
    ASSERT_TRUE(reports.waitFor(2));
    call(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
         "org.freedesktop.DBus.Mock", "EmitSignal",
         g_variant_new_parsed("('org.freedesktop.ScreenSaver', 'ActiveChanged', 'b', [<true>])"));
    ASSERT_TRUE(reports.waitFor(3));
    call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", sessionPath, "org.freedesktop.login1.Session",
         "Unlock", nullptr);
    ASSERT_TRUE(reports.waitFor(4));
    {
        std::lock_guard guard(reports.lock);
        EXPECT_EQ(reports.seen, (std::vector<bool>{true, false, true, false}));
    }

    // After stop nothing more is reported.
    observer.stop();
    call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", sessionPath, "org.freedesktop.login1.Session",
         "Lock", nullptr);
    // A later observer on the same bus sees the next signal; the stopped one never does.
    Reports later;
    DBusScreenLockObserver second;
    ASSERT_TRUE(second.start([&](bool locked) { later.add(locked); }));
    call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", sessionPath, "org.freedesktop.login1.Session",
         "Unlock", nullptr);
    ASSERT_TRUE(later.waitFor(1));
    std::lock_guard guard(reports.lock);
    EXPECT_EQ(reports.seen.size(), 4u);
}

}  // namespace
}  // namespace kx
