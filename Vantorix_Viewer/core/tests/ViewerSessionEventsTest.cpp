#include <gtest/gtest.h>

#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using test::hostRecord;
using R = SessionEndReason;
using Case = ViewerSessionPhase::Case;

class ViewerSessionEventsTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    ViewerSessionEventsTest() {
        state.setSessionController(controller);
        events->setStartAutoReconnect([this](PairedHostRecord h) { reconnects.push_back(h); });
        run(controller->setEventHandler(events->eventHandler(controller)));
    }
    void emit(ViewerSessionEvent e) {
        controller->emit(e);
        executor.runReady();
    }

    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerSessionEvents> events =
        std::make_shared<ViewerSessionEvents>(state, executor, timers, hosts);
    std::vector<PairedHostRecord> reconnects;
};

struct EndCase {
    const char* name;
    R reason;
    bool reconnecting, rendered, shown, busy, takenOver;
    // Expected:
    bool startsReconnect;
    bool stillReconnecting;
    bool failedSignal;
    const char* text;  // null: none
};

class ViewerSessionEndTable : public ViewerSessionEventsTest,
                              public ::testing::WithParamInterface<EndCase> {};

TEST_P(ViewerSessionEndTable, FieldsTextsAndReconnection) {
    const EndCase& c = GetParam();
    state.setActiveHost(hostRecord("h", "Host", 1));
    state.setIsAutoReconnecting(c.reconnecting);
    state.setHasRenderedAnyFrameInSession(c.rendered);
    state.setIsShowingSession(c.shown);
    state.setIsHostBusyConflict(c.busy);
    if (c.takenOver) state.setTakenOverByPeerName("Other");
    state.setIsMicEnabled(true);
    emit(viewerevent::Ended{c.reason});
    EXPECT_EQ(reconnects.size(), c.startsReconnect ? 1u : 0u);
    EXPECT_EQ(state.isAutoReconnecting(), c.stillReconnecting);
    EXPECT_EQ(state.autoReconnectAttemptFailedSignal(), c.failedSignal);
    EXPECT_EQ(state.sessionErrorText(), c.text ? std::optional<std::string>(c.text) : std::nullopt);
    EXPECT_EQ(state.sessionHadError(), c.reason != R::viewerClosed);
    EXPECT_FALSE(state.isMicEnabled());
}

constexpr const char* noPathText = "暂时连不上这台 Mac。请确认 Mac 已开机、已联网，稍后重试。";
constexpr const char* hostQuitText = "Mac 端主动结束了本次远程会话。";

INSTANTIATE_TEST_SUITE_P(
    Ends, ViewerSessionEndTable,
    ::testing::Values(EndCase{"NoPathAfterAFrameReconnects", R::noPath, false, true, true, false,
                              false, true, false, false, nullptr},
                      EndCase{"NoPathBeforeAFrameShowsText", R::noPath, false, false, true, false,
                              false, false, false, false, noPathText},
                      EndCase{"NoPathScreenClosed", R::noPath, false, true, false, false, false,
                              false, false, false, noPathText},
                      EndCase{"NoPathBusy", R::noPath, false, true, true, true, false, false, false,
                              false, noPathText},
                      EndCase{"NoPathTakenOver", R::noPath, false, true, true, false, true, false,
                              false, false, noPathText},
                      // The host owner's stop holds: its text, no reconnection.
                      EndCase{"HostQuitAfterAFrameShowsText", R::hostQuit, false, true, true, false,
                              false, false, false, false, hostQuitText},
                      EndCase{"HostQuitWhileReconnectingStopsIt", R::hostQuit, true, true, true,
                              false, false, false, false, false, hostQuitText},
                      EndCase{"TimeoutWhileReconnectingFlags", R::timeout, true, true, true, false,
                              false, false, true, true, nullptr},
                      EndCase{"NoPathWhileReconnectingFlags", R::noPath, true, true, true, false,
                              false, false, true, true, nullptr},
                      EndCase{"DeniedWhileReconnectingStops", R::denied, true, true, true, false,
                              false, false, false, false, "Mac 端拒绝了本次连接请求。"},
                      // The viewer's own close never stops or flags a running reconnection.
                      EndCase{"ViewerClosedWhileReconnecting", R::viewerClosed, true, true, true,
                              false, false, false, true, false, nullptr},
                      EndCase{"ViewerClosedNoText", R::viewerClosed, false, true, true, false,
                              false, false, false, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerSessionEventsTest, BusyAndTakeOverNamesAreCleanedAndFallBack) {
    emit(viewerevent::HostBusy{std::string("Ann\u202e\x07's ") + std::string(100, 'x')});
    emit(viewerevent::Ended{R::busy});
    const std::string name = "Ann's " + std::string(58, 'x');
    EXPECT_EQ(state.busyPeerName(), name);
    EXPECT_EQ(
        state.sessionErrorText(),
        "「" + name + "」正在连接这台 Mac。同一时间仅支持一台设备控制，是否断开对方并立即接管？");

    emit(viewerevent::HostBusy{std::string("\u2066")});
    emit(viewerevent::Ended{R::busy});
    EXPECT_EQ(
        state.sessionErrorText(),
        "另一台已配对设备正在连接这台 Mac。同一时间仅支持一台设备控制，是否断开对方并立即接管？");

    emit(viewerevent::TakenOver{std::nullopt});
    emit(viewerevent::Ended{R::takenOver});
    EXPECT_EQ(state.takenOverByPeerName(), "其他已配对设备");
    EXPECT_EQ(state.sessionErrorText(),
              "「其他已配对设备」已接管这台 Mac "
              "的远程连接，当前会话已安全断开（按键已释放，麦克风已关闭）。");

    emit(viewerevent::Notice{{"x", "line\nnext\u200f"}});
    EXPECT_EQ(state.sessionNoticeBanner(), "linenext");
}

TEST_F(ViewerSessionEventsTest, StatsClearDegradedOnlyBelow3PercentAnd160MsAndOnlyTheViewersOwn) {
    struct Row {
        double loss, rtt;
        bool fromHost, reconnecting;
        bool cleared;
    };
    for (const Row& r : {Row{2.9, 159, false, false, true}, Row{3, 159, false, false, false},
                         Row{2.9, 160, false, false, false}, Row{2.9, 159, false, true, false},
                         Row{2.9, 159, true, false, false}}) {
        state.setIsNetworkDegraded(true);
        state.setIsAutoReconnecting(r.reconnecting);
        SessionStatsPayload p;
        p.lossPct = r.loss;
        p.rttMs = r.rtt;
        emit(viewerevent::Stats{p, r.fromHost});
        EXPECT_EQ(!state.isNetworkDegraded(), r.cleared) << r.loss << " " << r.rtt;
        EXPECT_EQ(state.latestStats().has_value(), !r.fromHost || state.latestStats());
    }
    SessionStatsPayload host;
    host.rttMs = 999;
    emit(viewerevent::Stats{host, true});
    EXPECT_NE(state.latestStats()->rttMs, 999);
}

TEST_F(ViewerSessionEventsTest, EventsApplyInOrderAfterTheAwaitedWorkOfTheOneBefore) {
    controller->hang.insert("activeGrants");
    controller->grants = SessionGrants{};
    controller->emit(viewerevent::Phase{ViewerSessionPhase::of(Case::negotiating), 5});
    controller->emit(viewerevent::Phase{ViewerSessionPhase::ended(R::noPath), 9});
    controller->emit(viewerevent::FirstFrame{40});
    executor.runReady();
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::negotiating));
    EXPECT_FALSE(state.firstFrameMs());
    controller->release();
    controller->hang.insert("activeGrants");
    executor.runReady();
    // The second phase waits for its own grant read; the frame only after it.
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::ended(R::noPath));
    EXPECT_FALSE(state.firstFrameMs());
    // A hung read ends at its deadline and the queue goes on.
    timers.advanceBy(ViewerSessionEvents::callTimeoutMs);
    executor.runReady();
    EXPECT_EQ(state.firstFrameMs(), 40);
    EXPECT_TRUE(events->idle());
    controller->release();  // the read that outlived its deadline ends too
    executor.runReady();
}

TEST_F(ViewerSessionEventsTest, AReplacedControllersEventsAndAnOlderEpochsAreDropped) {
    state.setActiveHost(hostRecord("h", "Host", 1));
    state.setIsShowingSession(true);
    state.setHasRenderedAnyFrameInSession(true);
    controller->emit(viewerevent::Phase{ViewerSessionPhase::ended(R::noPath), 1});
    controller->emit(viewerevent::Ended{R::noPath});
    state.setSessionController(std::make_shared<test::FakeViewerController>(log, "d"));
    executor.runReady();
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::idle));
    EXPECT_TRUE(reconnects.empty());
    EXPECT_FALSE(state.sessionHadError());

    // Queued behind a slow event when the core's own end call returned: an older epoch.
    state.setSessionController(controller);
    controller->hang.insert("activeGrants");
    controller->emit(viewerevent::Phase{ViewerSessionPhase::of(Case::inputReady), 1});
    controller->emit(viewerevent::Phase{ViewerSessionPhase::ended(R::noPath), 1});
    controller->emit(viewerevent::Ended{R::noPath});
    executor.runReady();
    state.beginSessionEpoch();
    state.setSessionPhase(ViewerSessionPhase::of(Case::idle));
    controller->release();
    executor.runReady();
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::idle));
    EXPECT_TRUE(reconnects.empty());
    EXPECT_FALSE(state.sessionHadError());
}

TEST_F(ViewerSessionEventsTest, HostOfflineMarksTheStoredHostAndReconnectsOnlyWithoutFrames) {
    run(store->upsertHost(hostRecord("h", "Stale", 1)));
    state.setActiveHost(hostRecord("h", "Stale", 1));
    run([](auto s) -> Task<> {
        co_await s->updateHost("h", [](PairedHostRecord& r) { r.name = "Renamed"; });
    }(store));
    state.setIsShowingSession(true);
    state.setHasRenderedAnyFrameInSession(true);
    controller->lastFrameAge = 2.0;  // pictures still arrive: signaling only blinked
    emit(viewerevent::HostOffline{});
    EXPECT_TRUE(reconnects.empty());
    EXPECT_TRUE(state.autoReconnectAttemptSawHostOffline());
    ASSERT_EQ(state.pairedHosts().size(), 1u);
    EXPECT_EQ(state.pairedHosts()[0].name, "Renamed");
    EXPECT_EQ(state.pairedHosts()[0].lastKnownStatus, PresenceStateStatus::offline);
    controller->lastFrameAge = 2.001;
    emit(viewerevent::HostOffline{});
    EXPECT_EQ(reconnects.size(), 1u);
}

// A controller that does not answer does not pass for pictures arriving, nor holds the queue.
TEST_F(ViewerSessionEventsTest, HostOfflineWithAHungFrameAgeReconnectsAfterTheCallDeadline) {
    run(store->upsertHost(hostRecord("h", "Host", 1)));
    state.setActiveHost(hostRecord("h", "Host", 1));
    state.setIsShowingSession(true);
    state.setHasRenderedAnyFrameInSession(true);
    controller->lastFrameAge = 0.1;
    controller->hang.insert("secondsSinceLastFrame");
    emit(viewerevent::HostOffline{});
    emit(viewerevent::Notice{{"n", "after"}});
    EXPECT_TRUE(reconnects.empty());
    EXPECT_FALSE(state.sessionNoticeBanner());
    timers.advanceBy(ViewerSessionEvents::callTimeoutMs);
    executor.runReady();
    EXPECT_EQ(reconnects.size(), 1u);
    EXPECT_EQ(state.sessionNoticeBanner(), "after");
    controller->release();
    executor.runReady();
}

WSEnvelope presence(std::string hostId, PresenceStateStatus status) {
    return WSEnvelope{KXProtocolInfo::protocolVersion, "e", std::nullopt, 0,
                      PresenceStateBody{std::move(hostId), status, std::nullopt, std::nullopt}};
}

// The watch that presence starts: 2.5 s later, a session still shown for that host and not
// reconnecting, whose host the store still records offline and which had no frame for more
// than 2 s, is reconnected with the store's record of the host.
TEST_F(ViewerSessionEventsTest, TheOfflineWatchReconnectsOnlyASilentSessionOfAHostStillOffline) {
    hosts->setOfflineWatch([weak = std::weak_ptr(events)](std::string id, CancelToken token) {
        return ViewerSessionEvents::runMidSessionOfflineWatch(weak, std::move(id),
                                                              std::move(token));
    });
    auto presenceOf = [&](PresenceStateStatus status) {
        hosts->queueSignalingMessage(presence("h", status));
        executor.runReady();
    };
    struct Case {
        const char* what;
        std::optional<double> frameAge;
        std::function<void()> meanwhile;  // within the 2.5 s
        bool reconnects;
    };
    const Case cases[] = {
        {"silent for more than 2 s", 2.001, [] {}, true},
        {"no frame yet", std::nullopt, [] {}, true},
        {"frames still arriving", 2.0, [] {}, false},
        {"back online", std::nullopt, [&] { presenceOf(PresenceStateStatus::online); }, false},
        {"paused", std::nullopt, [&] { presenceOf(PresenceStateStatus::paused); }, false},
        {"reconnection started", std::nullopt, [&] { state.setIsAutoReconnecting(true); }, false},
        {"screen closed", std::nullopt, [&] { state.setIsShowingSession(false); }, false},
        {"another host shown", std::nullopt,
         [&] { state.setActiveHost(hostRecord("other", "Other", 2)); }, false},
        {"busy", std::nullopt, [&] { state.setIsHostBusyConflict(true); }, false},
        {"taken over", std::nullopt, [&] { state.setTakenOverByPeerName("Phone"); }, false},
    };
    for (const auto& c : cases) {
        run(store->upsertHost(hostRecord("h", "Stale", 1)));
        state.setActiveHost(hostRecord("h", "Stale", 1));
        state.setIsShowingSession(true);
        state.setHasRenderedAnyFrameInSession(true);
        state.setIsAutoReconnecting(false);
        state.setIsHostBusyConflict(false);
        state.setTakenOverByPeerName(std::nullopt);
        controller->lastFrameAge = c.frameAge;
        reconnects.clear();
        run([](auto s) -> Task<> {
            co_await s->updateHost("h", [](PairedHostRecord& r) { r.name = "Renamed"; });
        }(store));

        presenceOf(PresenceStateStatus::offline);
        c.meanwhile();
        timers.advanceBy(ViewerSessionEvents::offlineWatchDelayMs - 1);
        executor.runReady();
        EXPECT_TRUE(reconnects.empty()) << c.what;
        timers.advanceBy(1);
        executor.runReady();
        ASSERT_EQ(reconnects.size(), c.reconnects ? 1u : 0u) << c.what;
        if (c.reconnects) {
            EXPECT_EQ(reconnects[0].name, "Renamed") << c.what;
            EXPECT_EQ(reconnects[0].lastKnownStatus, PresenceStateStatus::offline) << c.what;
        }
    }
}

TEST_F(ViewerSessionEventsTest, HostOfflineKeepsAPausedHostAndDoesNotBringBackARemovedOne) {
    auto paused = hostRecord("h", "Host", 1);
    paused.lastKnownStatus = PresenceStateStatus::paused;
    run(store->upsertHost(paused));
    state.setActiveHost(paused);
    emit(viewerevent::HostOffline{});
    EXPECT_EQ(state.pairedHosts().at(0).lastKnownStatus, PresenceStateStatus::paused);
    run(store->removeHost("h"));
    emit(viewerevent::HostOffline{});
    std::vector<PairedHostRecord> all;
    run([](auto s, auto* out) -> Task<> { *out = co_await s->allHosts(); }(store, &all));
    EXPECT_TRUE(all.empty());
}

TEST_F(ViewerSessionEventsTest, UsableEventsAndPermissions) {
    state.setSessionErrorText("old");
    timers.advanceTo(777);
    emit(viewerevent::InputReady{30});
    emit(viewerevent::FirstFrame{20});
    EXPECT_EQ(state.sessionConnectedSinceMonoMs(), 777);
    EXPECT_TRUE(state.hasRenderedAnyFrameInSession());
    EXPECT_FALSE(state.sessionErrorText());
    SessionGrants view;
    view.access = AccessLevel::view;
    emit(viewerevent::PermissionsChanged{{{}, view}});
    EXPECT_EQ(state.sessionNoticeBanner(), "Mac 辅助功能权限变更，当前已切换为仅查看模式");
    emit(viewerevent::RelayDecisionNeeded{1, std::nullopt});
    EXPECT_EQ(log->back(), "c respondToRelayDecision true");
}

}  // namespace
}  // namespace kx
