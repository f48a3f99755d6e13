#include <gtest/gtest.h>

#include "Vantorix_Host/HostServerURL.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using test::hostRecord;

struct SettingsCase {
    const char* what;
    std::vector<std::pair<std::string, JSONValue>> stored;
    bool autoPrompt;
    bool appLock;
    bool fill;
    ViewerInputMode mode;
    VirtualCursorStyle cursor;
};

TEST(ViewerSettings, StoredValuesReadAsTheirFieldsOrTheirDefaults) {
    const SettingsCase cases[] = {
        {"nothing stored",
         {},
         true,
         false,
         false,
         ViewerInputMode::direct,
         VirtualCursorStyle::classicMac},
        {"stored values",
         {{"viewer.autoPromptQuickUnlock", false},
          {"viewer.appLock", true},
          {"viewer.aspectFill", true},
          {"viewer.defaultInputMode", "trackpad"},
          {"viewer.cursorStyle", "largeMac"}},
         false,
         true,
         true,
         ViewerInputMode::trackpad,
         VirtualCursorStyle::largeMac},
        {"letter case and other texts",
         {{"viewer.defaultInputMode", "Trackpad"}, {"viewer.cursorStyle", "LargeWhite"}},
         true,
         false,
         false,
         ViewerInputMode::direct,
         VirtualCursorStyle::classicMac},
        {"wrong types",
         {{"viewer.autoPromptQuickUnlock", JSONValue::Array{}},
          {"viewer.appLock", "maybe"},
          {"viewer.defaultInputMode", 1},
          {"viewer.cursorStyle", true}},
         false,
         false,
         false,
         ViewerInputMode::direct,
         VirtualCursorStyle::classicMac},
        {"boolean readings of numbers and texts",
         {{"viewer.appLock", 1}, {"viewer.aspectFill", "YES"}},
         true,
         true,
         true,
         ViewerInputMode::direct,
         VirtualCursorStyle::classicMac},
    };
    for (const auto& c : cases) {
        InMemorySettingsStore settings;
        for (const auto& [key, value] : c.stored) settings.setValue(key, value);
        ViewerAppState state(settings, "wss://default.test/v1/ws");
        EXPECT_EQ(state.autoPromptQuickUnlock(), c.autoPrompt) << c.what;
        EXPECT_EQ(state.appLockEnabled(), c.appLock) << c.what;
        EXPECT_EQ(state.isAppLocked(), c.appLock) << c.what;
        EXPECT_EQ(state.fillScreen(), c.fill) << c.what;
        EXPECT_EQ(state.defaultInputMode(), c.mode) << c.what;
        EXPECT_EQ(state.inputMode(), c.mode) << c.what;
        EXPECT_EQ(state.cursorStyle(), c.cursor) << c.what;
    }
}

TEST(ViewerSettings, ServerURLDefaultIsWrittenBackAndRetiredOnesReplaced) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
        int writes;
        bool refused = false;  // said to the owner
    } cases[] = {
        {std::nullopt, "wss://default.test/v1/ws", 1},
        {"", "wss://default.test/v1/ws", 2},
        {"ws://127.0.0.1:8080/v1/ws", "wss://default.test/v1/ws", 2},
        {" wss://mine.test/v1/ws ", "wss://mine.test/v1/ws", 2},
        {"wss://mine.test/v1/ws", "wss://mine.test/v1/ws", 1},
        {"notaurl", "wss://default.test/v1/ws", 2, true},
        {"ws://signal.test:8080/v1/ws", "wss://default.test/v1/ws", 2, true},
    };
    for (const auto& c : cases) {
        const std::string what = c.stored.value_or("(none)");
        InMemorySettingsStore settings;
        if (c.stored) settings.setValue("viewer.serverURL", *c.stored);
        ViewerAppState state(settings, "wss://default.test/v1/ws");
        EXPECT_EQ(state.serverURLString(), c.expected) << what;
        EXPECT_EQ(settings.string("viewer.serverURL"), c.expected) << what;
        EXPECT_EQ(settings.writeCount(), c.writes) << what;
        if (c.refused)
            EXPECT_EQ(state.serverURLNotice(),
                      "the saved address was refused, so the built-in default is used: " +
                          *HostServerURL::refusal(*c.stored))
                << what;
        else
            EXPECT_FALSE(state.serverURLNotice()) << what;
        // The owner's own choice ends what the notice said.
        state.setServerURLString("wss://chosen.test/v1/ws");
        EXPECT_FALSE(state.serverURLNotice()) << what;
    }
}

TEST(ViewerSettings, BuiltInDefaultConnectsOffLoopback) {
    EXPECT_TRUE(HostServerURL::isAcceptableDefault(ViewerAppState::buildDefaultServerURL()));
}

TEST(ViewerSettings, SettersSaveEveryWriteAndAnnounceOnlyChanges) {
    InMemorySettingsStore settings;
    ViewerAppState state(settings, "wss://default.test/v1/ws");
    std::vector<ViewerAppProperty> seen;
    state.observations().observe([&](ViewerAppProperty p) { seen.push_back(p); });
    std::vector<bool> synced;
    state.setClipboardAutoSyncSink([&](bool on) { synced.push_back(on); });
    const int before = settings.writeCount();

    state.setClipboardAutoSync(false);  // unchanged: saved and passed on, not announced
    state.setClipboardAutoSync(true);
    state.setCursorStyle(VirtualCursorStyle::largeWhite);
    state.setDefaultInputMode(ViewerInputMode::trackpad);
    EXPECT_EQ(settings.writeCount() - before, 4);
    EXPECT_EQ(synced, (std::vector<bool>{false, true}));
    EXPECT_EQ(seen, (std::vector<ViewerAppProperty>{ViewerAppProperty::clipboardAutoSync,
                                                    ViewerAppProperty::cursorStyle,
                                                    ViewerAppProperty::defaultInputMode}));
    EXPECT_EQ(settings.string("viewer.cursorStyle"), "largeWhite");
    EXPECT_EQ(settings.string("viewer.defaultInputMode"), "trackpad");
    EXPECT_EQ(state.inputMode(), ViewerInputMode::direct);  // the next session takes it
}

class HostListViewTest : public ::testing::Test, public test::ViewerStateBase {};

TEST_F(HostListViewTest, OrderIsFavouritesThenMostRecentWithStableTies) {
    state.setPairedHosts({
        hostRecord("a", "Alpha", 1000), hostRecord("b", "Beta", 5000, false, 900),  // used long ago
        hostRecord("c", "Gamma", 2000, true),           // favourite, never used
        hostRecord("d", "Delta", 1000),                 // ties with a
        hostRecord("e", "Epsilon", 100, true, 60'000),  // favourite used recently
    });
    std::vector<std::string> order;
    for (const auto& h : state.filteredHosts()) order.push_back(h.deviceId);
    EXPECT_EQ(order, (std::vector<std::string>{"e", "c", "a", "d", "b"}));
}

TEST_F(HostListViewTest, FilterMatchesNameOrModelIgnoringCaseAndSpaces) {
    state.setPairedHosts({hostRecord("a", "Office", 1, false, std::nullopt, "thinkpad x1"),
                          hostRecord("b", "Home Tower", 2, false, std::nullopt, "Linux")});
    const struct {
        std::string query;
        std::vector<std::string> ids;
    } cases[] = {{"   ", {"b", "a"}}, {"THINK", {"a"}}, {" tower\n", {"b"}}, {"zzz", {}}};
    for (const auto& c : cases) {
        state.setSearchQuery(c.query);
        std::vector<std::string> ids;
        for (const auto& h : state.filteredHosts()) ids.push_back(h.deviceId);
        EXPECT_EQ(ids, c.ids) << c.query;
    }
}

TEST_F(HostListViewTest, SelectionFallsBackToTheFirstFilteredHost) {
    state.setPairedHosts({hostRecord("a", "Alpha", 1), hostRecord("b", "Beta", 2)});
    state.setSelectedHostId("a");
    state.setSearchQuery("beta");
    EXPECT_EQ(state.selectedHost()->deviceId, "a");  // hidden by the search, still selected
    state.setSelectedHostId("gone");
    EXPECT_EQ(state.selectedHost()->deviceId, "b");
    state.setPairedHosts({});
    EXPECT_EQ(state.selectedHost(), std::nullopt);
}

}  // namespace
}  // namespace kx
