#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Vantorix_Host/dbus/DBusFileRevealer.hpp"

namespace kx {
namespace {

// The URI lists the mock file manager's ShowItems received.
std::vector<std::string> shownItems() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "ShowItems"),
        G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    std::vector<std::string> out;
    if (reply == nullptr) return out;
    GVariantIter* calls = nullptr;
    g_variant_get(reply, "(a(tav))", &calls);
    guint64 time;
    GVariantIter* args;
    while (g_variant_iter_next(calls, "(tav)", &time, &args)) {
        GVariant* first = nullptr;
        if (g_variant_iter_next(args, "v", &first)) {
            gchar* text = g_variant_print(first, FALSE);
            out.push_back(text);
            g_free(text);
            g_variant_unref(first);
        }
        g_variant_iter_free(args);
    }
    g_variant_iter_free(calls);
    g_variant_unref(reply);
    return out;
}

TEST(DBusFileRevealer, ShowsTheFileOrOpensItsFolder) {
    if (std::getenv("KX_LOGIND_MOCK") == nullptr)
        GTEST_SKIP() << "no mock services (run under with-logind-mock.sh)";
    std::vector<std::string> opened;
    auto opener = [&](const std::string& uri) {
        opened.push_back(uri);
        return true;
    };
    DBusFileRevealer({}, opener).reveal("/tmp/导出 #1.log");
    EXPECT_EQ(shownItems(),
              std::vector<std::string>{"['file:///tmp/%E5%AF%BC%E5%87%BA%20%231.log']"});
    EXPECT_TRUE(opened.empty());

    DBusFileRevealer("org.example.NoFileManager", opener).reveal("/tmp/logs/export.log");
    EXPECT_EQ(opened, std::vector<std::string>{"file:///tmp/logs"});
}

}  // namespace
}  // namespace kx
