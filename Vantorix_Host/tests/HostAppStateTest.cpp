#include <gtest/gtest.h>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "KXSession/tests/StoreSamples.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostServerURL.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

constexpr const char* defaultURL = "wss://signal.test:8080/v1/ws";

class HostAppStateTest : public ::testing::Test {
  protected:
    HostAppState& make(HostAppEnvironment environment = {"书房的电脑", defaultURL, false}) {
        state.emplace(settings, power, std::move(environment));
        state->observations().observe([this](HostAppProperty p) { changes.push_back(p); });
        return *state;
    }
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    std::optional<HostAppState> state;
    std::vector<HostAppProperty> changes;
};

TEST_F(HostAppStateTest, FirstLaunchDefaults) {
    auto& s = make();
    EXPECT_EQ(s.deviceName(), "书房的电脑");
    EXPECT_TRUE(s.preventIdleSleep());
    EXPECT_TRUE(s.wakeDisplayOnConnect());
    EXPECT_FALSE(s.hasCompletedOnboarding());
    EXPECT_TRUE(s.isWizardMode());
    EXPECT_EQ(s.currentWindowPage(), HostWindowPage::permissions);
    EXPECT_EQ(settings.string("host.serverURL"), defaultURL);
    EXPECT_EQ(settings.value("host.deviceName"), std::nullopt);

    state.reset();
    HostAppState nameless(settings, power, {"", defaultURL, false});
    EXPECT_EQ(nameless.deviceName(), "我的 Mac");
}

TEST(HostWindowPage, PagesAreNumberedInTheirOrder) {
    const HostWindowPage pages[] = {HostWindowPage::permissions, HostWindowPage::pair,
                                    HostWindowPage::success,     HostWindowPage::devices,
                                    HostWindowPage::history,     HostWindowPage::settings};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<int>(pages[i]), i);
}

TEST_F(HostAppStateTest, StoredServerURLRule) {
    const struct {
        std::optional<std::string> stored;
        std::string expected;
        bool refused = false;
    } cases[] = {
        {std::nullopt, defaultURL},
        {"", defaultURL},
        {"ws://localhost:8080/v1/ws", defaultURL},
        {" wss://mine.example/v1/ws\n", "wss://mine.example/v1/ws"},
        {"wss://mine.example/v1/ws", "wss://mine.example/v1/ws"},
        {"notaurl", defaultURL, true},
        {"ws://signal.example:8080/v1/ws", defaultURL, true},
        {" https://mine.example/ ", defaultURL, true},
    };
    for (const auto& c : cases) {
        InMemorySettingsStore store;
        if (c.stored) store.setValue(HostServerURL::settingsKey, JSONValue(*c.stored));
        HostAppState s(store, power, {"x", defaultURL, false});
        const std::string what = c.stored.value_or("(none)");
        EXPECT_EQ(s.serverURLString(), c.expected) << what;
        // The chosen address is what is saved: a refused one is not kept.
        EXPECT_EQ(store.string(HostServerURL::settingsKey), c.expected) << what;
        // A refused address is said with the rules of a valid one.
        EXPECT_EQ(s.refusedStoredServerURL().value_or("").find("is no signaling server address") !=
                      std::string::npos,
                  c.refused)
            << what;
    }
    EXPECT_TRUE(HostServerURL::isAcceptableDefault(HostServerURL::builtInDefault()));
    EXPECT_TRUE(HostServerURL::isAcceptableDefault("ws://127.0.0.1:8080/v1/ws"));
    EXPECT_FALSE(HostServerURL::isAcceptableDefault("ws://signal.example:8080/v1/ws"));
}

TEST_F(HostAppStateTest, StatusPrecedence) {
    using S = ScreenCapturePermissionState;
    const struct {
        bool session, paused;
        S screen;
        bool online, accessibility;
        HostStatusKind expected;
    } cases[] = {
        {true, true, S::missing, false, false, HostStatusKind::inSession},
        {false, true, S::authorized, false, true, HostStatusKind::paused},
        {false, false, S::denied, true, true, HostStatusKind::screenPermissionMissing},
        {false, false, S::reconfirmNeeded, false, true, HostStatusKind::screenPermissionMissing},
        {false, false, S::missing, false, true, HostStatusKind::screenPermissionMissing},
        {false, false, S::authorized, false, true, HostStatusKind::offline},
        {false, false, S::authorized, true, false, HostStatusKind::readyViewOnly},
        {false, false, S::authorized, true, true, HostStatusKind::ready},
    };
    auto& s = make();
    for (const auto& c : cases) {
        s.setActiveSession(c.session ? std::optional(ActiveSessionSnapshot{.sessionId = "s1"})
                                     : std::nullopt);
        s.setIsPaused(c.paused);
        s.setScreenPermission(c.screen);
        s.setSignalingConnected(c.online);
        s.setAccessibilityGranted(c.accessibility);
        EXPECT_EQ(s.statusKind(), c.expected);
    }
    EXPECT_EQ(title(HostStatusKind::readyViewOnly), "就绪（仅查看）");
}

TEST_F(HostAppStateTest, EqualWritesSaveButAnnounceNothing) {
    auto& s = make();
    s.setDeviceName("书房的电脑");
    s.setIsPaused(false);
    s.setLastSignalingError(std::nullopt);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(settings.string("host.deviceName"), "书房的电脑");
    s.setDeviceName("客厅");
    s.setDeviceName("客厅");
    EXPECT_EQ(changes, std::vector{HostAppProperty::deviceName});
}

TEST_F(HostAppStateTest, HoldsOneIdleSleepAssertionWhileAsked) {
    settings.setValue("host.preventIdleSleep", JSONValue(false));
    auto& s = make();
    s.setPreventIdleSleep(true);
    s.setPreventIdleSleep(true);
    EXPECT_EQ(power.held.size(), 1u);
    EXPECT_EQ(power.held.begin()->second, HostAppState::idleSleepReason);
    EXPECT_TRUE(s.hasSleepAssertion());
    s.setPreventIdleSleep(false);
    EXPECT_TRUE(power.held.empty());
    EXPECT_EQ(s.sleepAssertionID(), 0u);
    s.setPreventIdleSleep(false);
    EXPECT_EQ(power.next, 1u);
    // A refused assertion is tried again on the next call.
    power.refuse = true;
    s.setPreventIdleSleep(true);
    EXPECT_FALSE(s.hasSleepAssertion());
    power.refuse = false;
    s.updateIdleSleepAssertion();
    EXPECT_TRUE(s.hasSleepAssertion());
}

TEST_F(HostAppStateTest, ShowsTheNewest30LogEntries) {
    auto executor = std::make_shared<ManualExecutor>();
    auto store = std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, 100);
    for (int i = 0; i < 45; ++i)
        test::runToEnd(*executor, store->appendLog(test::sampleEntry(1000 + i)));
    test::runToEnd(*executor, store->upsertViewer(test::sampleViewer("v1")));
    auto& s = make();
    test::runToEnd(*executor, s.reloadFromStore(store));
    ASSERT_EQ(s.connectionLogs().size(), 30u);
    EXPECT_EQ(s.connectionLogs().front().timestampMs, 1044);
    EXPECT_EQ(s.connectionLogs().back().timestampMs, 1015);
    EXPECT_EQ(s.pairedViewers().size(), 1u);
    changes.clear();
    test::runToEnd(*executor, s.reloadFromStore(store));
    EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace kx
