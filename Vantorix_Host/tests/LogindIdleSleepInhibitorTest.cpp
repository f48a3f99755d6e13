/*
 * Checks, against a mock logind, that switching the host's idle-sleep setting on yields exactly
 * one inhibitor lock and switching it off gives it up, and that a bus address nobody serves yields
 * an error instead of a lock. The locks are counted from outside: listInhibitors asks the login1
 * manager over the system bus, so the test sees what logind reports and not what the inhibitor
 * object believes. The fixture skips its test unless KX_LOGIND_MOCK is set; the last test runs
 * without the mock.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/dbus/LogindIdleSleepInhibitor.hpp"

namespace kx {
namespace {

struct Inhibitor {
    std::string what, who, why, mode;
};

// The inhibitors logind reports now.
std::vector<Inhibitor> listInhibitors() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) throw std::runtime_error(error->message);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "ListInhibitors", nullptr, G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) throw std::runtime_error(error->message);
    std::vector<Inhibitor> out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(ssssuu))", &iter);
    const char *what, *who, *why, *mode;
    guint32 uid, pid;
    // The "&s" fields lend pointers into the reply instead of copying, so each row has to be
    // copied into strings before the reply is unreferenced.
    while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
        out.push_back({what, who, why, mode});
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
}

// The mock drops an inhibitor when it sees the descriptor's hang-up, shortly after the close.
std::size_t inhibitorsOnceSettled(std::size_t expected) {
    // At most 200 polls 25 ms apart, about 5 seconds of sleeping. The final query after the loop
    // returns the real count, so a failed expectation shows what was still held.
    for (int i = 0; i < 200; ++i) {
        const auto now = listInhibitors().size();
        if (now == expected) return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return listInhibitors().size();
}

class LogindIdleSleepInhibitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("KX_LOGIND_MOCK") == nullptr)
            GTEST_SKIP() << "no mock logind (run under with-logind-mock.sh)";
    }
};

TEST_F(LogindIdleSleepInhibitorTest, HostStateTakesTheLockOnceAndReleasesIt) {
    LogindIdleSleepInhibitor inhibitor;
    InMemorySettingsStore settings;
    settings.setValue("host.preventIdleSleep", JSONValue(false));
    HostAppState state(settings, inhibitor, {"host", "wss://signal.test/v1/ws", false});
    // The repeated switch-on and the extra update must not take a second lock: the count below has
    // to stay at 1.
    state.setPreventIdleSleep(true);
    state.setPreventIdleSleep(true);
    state.updateIdleSleepAssertion();
    const auto held = listInhibitors();
    // A fatal check, because held[0] is read next and an empty list would be indexed out of range.
    ASSERT_EQ(held.size(), 1u) << inhibitor.lastError().value_or("");
    EXPECT_EQ(held[0].what, "idle:sleep");
    EXPECT_EQ(held[0].who, "VantorixHost");
    EXPECT_EQ(held[0].why, HostAppState::idleSleepReason);
    EXPECT_EQ(held[0].mode, "block");
    state.setPreventIdleSleep(false);
    EXPECT_EQ(inhibitorsOnceSettled(0), 0u);
}

TEST(LogindIdleSleepInhibitor, WithoutLogindNothingIsHeldAndTheCallerTriesAgain) {
    LogindIdleSleepInhibitor inhibitor("unix:abstract=kx-no-bus-here-at-all");  // nobody listens
    EXPECT_EQ(inhibitor.createIdleSleepAssertion("x"), std::nullopt);
    EXPECT_TRUE(inhibitor.lastError());
}

}  // namespace
}  // namespace kx
