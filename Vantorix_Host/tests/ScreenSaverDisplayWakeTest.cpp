/*
 * Drives ScreenSaverDisplayWake against a mock org.freedesktop.ScreenSaver service on the session
 * bus, then reads back the mock's own call log to check which methods were called, with which
 * arguments and in what order. It is skipped unless KX_LOGIND_MOCK is set.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Vantorix_Host/dbus/ScreenSaverDisplayWake.hpp"

namespace kx {
namespace {

// The calls the mock screen saver received, as "Method arg…".
std::vector<std::string> mockCalls() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    std::vector<std::string> out;
    // With no reply the list stays empty, so the comparison in the test fails instead of this
    // helper crashing.
    if (reply == nullptr) return out;
    GVariantIter* calls = nullptr;
    g_variant_get(reply, "(a(tsav))", &calls);
    guint64 time;
    const char* method;
    GVariantIter* args;
    while (g_variant_iter_next(calls, "(t&sav)", &time, &method, &args)) {
        std::string line = method;
        GVariant* arg;
        while (g_variant_iter_next(args, "v", &arg)) {
            // FALSE leaves out type annotations: the cookie prints as "4242", not "uint32 4242",
            // while strings keep their quotes.
            gchar* text = g_variant_print(arg, FALSE);
            line += std::string(" ") + text;
            g_free(text);
            g_variant_unref(arg);
        }
        g_variant_iter_free(args);
        out.push_back(line);
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return out;
}

TEST(ScreenSaverDisplayWake, HoldsReleasesAndWakes) {
    if (std::getenv("KX_LOGIND_MOCK") == nullptr)
        GTEST_SKIP() << "no mock services (run under with-logind-mock.sh)";
    ScreenSaverDisplayWake wake;
    const auto cookie = wake.holdDisplayAwake("远程会话进行中");
    ASSERT_EQ(cookie, 4242u);
    wake.release(*cookie);
    EXPECT_TRUE(wake.displayAsleep());
    EXPECT_TRUE(wake.reportUserActivity("test"));
    // The whole list is compared, so an extra, missing or reordered call fails too. This needs a
    // mock whose log was empty when the test began.
    EXPECT_EQ(mockCalls(),
              (std::vector<std::string>{"Inhibit 'VantorixHost' '远程会话进行中'", "UnInhibit 4242",
                                        "GetActive", "SimulateUserActivity"}));
}

}  // namespace
}  // namespace kx
