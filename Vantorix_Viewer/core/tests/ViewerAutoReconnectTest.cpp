#include <gtest/gtest.h>

#include <algorithm>

#include "Vantorix_Viewer/core/ViewerAutoReconnect.hpp"
#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using test::hostRecord;
using R = SessionEndReason;
using Case = ViewerSessionPhase::Case;

class ViewerAutoReconnectTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    ViewerAutoReconnectTest() {
        controller->setLogTimes([this] { return timers.nowMs(); });
        events->setStartAutoReconnect(
            [this](PairedHostRecord h) { reconnect->startAutoReconnect(std::move(h)); });
        run(controller->setEventHandler(events->eventHandler(controller)));
        run(store->upsertHost(host));
        state.setSessionController(controller);
        state.setSignalingConnected(true);
        state.setIsShowingSession(true);
        state.setHasRenderedAnyFrameInSession(true);
        state.setActiveHost(host);
    }
    std::vector<std::int64_t> connectTimes() const {
        std::vector<std::int64_t> times;
        for (const auto& l : *log)
            if (l.rfind("c connect", 0) == 0)
                times.push_back(std::stoll(l.substr(l.find('@') + 1)));
        return times;
    }
    void lose() {
        controller->emit(viewerevent::Ended{R::noPath});
        executor.runReady();
    }
    PairedHostRecord storedHost() {
        std::optional<PairedHostRecord> h;
        run([](auto s, auto* out) -> Task<> { *out = co_await s->host("h"); }(store, &h));
        return h.value();
    }

    PairedHostRecord host = [] {
        auto h = hostRecord("h", "Host", 1);
        h.confirmEachTime = false;
        return h;
    }();
    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerSessionEvents> events =
        std::make_shared<ViewerSessionEvents>(state, executor, timers, hosts);
    int restarts = 0;
    std::shared_ptr<ViewerAutoReconnect> reconnect = std::make_shared<ViewerAutoReconnect>(
        state, executor, timers, hosts,
        ViewerAutoReconnectServices{[this] { ++restarts; }, nullptr});
};

TEST_F(ViewerAutoReconnectTest, FailedAttemptsBackOff500To2000ThenGiveUpWithTheUnreachableNotice) {
    controller->onConnect = {viewerevent::Phase{ViewerSessionPhase::of(Case::negotiating), 1},
                             viewerevent::Ended{R::noPath}};
    lose();
    EXPECT_TRUE(state.isAutoReconnecting());
    EXPECT_FALSE(state.sessionErrorText());
    timers.advanceTo(60'000);
    // Each failure is seen at the watch's first 80 ms poll (the phase's grant read comes first),
    // then the pauses are 500, 1000, 1500, 2000 ms.
    EXPECT_EQ(connectTimes(), (std::vector<std::int64_t>{0, 580, 1660, 3240, 5320}));
    EXPECT_EQ(log->at(1), "c connect h Host session 6 @0");
    EXPECT_FALSE(state.isShowingSession());
    EXPECT_EQ(state.homeNoticeBanner(),
              "暂时连不上这台 Mac。请确认 Mac 已开机、已联网，稍后重试。");
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::idle));
    EXPECT_TRUE(state.sessionHadRecoveryFailure());
    EXPECT_EQ(state.selectedHostId(), "h");
    EXPECT_FALSE(state.autoResumeTask);
}

TEST_F(ViewerAutoReconnectTest, SignalingDownBacksOffEarly600To2000AndGivesUpWithTheNetworkNotice) {
    state.setSignalingConnected(false);
    lose();
    timers.advanceTo(100'000);
    EXPECT_EQ(restarts, 5);
    EXPECT_TRUE(connectTimes().empty());
    EXPECT_EQ(state.homeNoticeBanner(), "网络连接失败，请检查网络后重试。");
    // Five waits of 5040 ms (84 steps of 60) and the pauses 600, 1200, 1800, 2000, 2000.
    EXPECT_EQ(timers.pendingTimers(), 0u);
}

TEST_F(ViewerAutoReconnectTest, ThreeOfflineAttemptsAbandonWithoutNoticeAfter1800And2400) {
    controller->onConnect = {viewerevent::HostOffline{}};
    lose();
    timers.advanceTo(60'000);
    EXPECT_EQ(connectTimes(), (std::vector<std::int64_t>{0, 1800, 4200}));
    EXPECT_FALSE(state.isShowingSession());
    EXPECT_FALSE(state.homeNoticeBanner());
    EXPECT_EQ(storedHost().lastKnownStatus, PresenceStateStatus::offline);
}

TEST_F(ViewerAutoReconnectTest, FourStalledAttemptsAbandonAsHostOffline) {
    controller->onConnect = {viewerevent::Ended{R::timeout}};
    lose();
    timers.advanceTo(60'000);
    EXPECT_EQ(connectTimes(), (std::vector<std::int64_t>{0, 500, 1500, 3000}));
    EXPECT_FALSE(state.isShowingSession());
    EXPECT_FALSE(state.homeNoticeBanner());
    EXPECT_EQ(storedHost().lastKnownStatus, PresenceStateStatus::offline);
}

TEST_F(ViewerAutoReconnectTest, TheAttemptsOwnCancelEndDoesNotStopTheReconnection) {
    // The controller ends the lost session again with viewerClosed when it is cancelled, applied
    // before the cancel returns.
    controller->onCancel = {viewerevent::Ended{R::viewerClosed}};
    controller->onConnect = {viewerevent::Phase{ViewerSessionPhase::of(Case::negotiating), 1},
                             viewerevent::Ended{R::noPath}};
    lose();
    timers.advanceTo(700);
    EXPECT_EQ(connectTimes(), (std::vector<std::int64_t>{0, 580}));
    EXPECT_TRUE(state.isAutoReconnecting());
    controller->onConnect = {viewerevent::FirstFrame{10}};
    timers.advanceTo(3000);
    EXPECT_FALSE(state.isAutoReconnecting());
    EXPECT_FALSE(state.autoResumeTask);
    EXPECT_TRUE(state.isShowingSession());
    EXPECT_FALSE(state.sessionErrorText());
}

TEST_F(ViewerAutoReconnectTest, AHostRemovedMeanwhileEndsTheReconnectionAndStaysRemoved) {
    run(store->removeHost("h"));
    lose();
    timers.advanceTo(60'000);
    EXPECT_TRUE(connectTimes().empty());
    EXPECT_FALSE(state.isShowingSession());
    std::optional<PairedHostRecord> h;
    run([](auto s, auto* out) -> Task<> { *out = co_await s->host("h"); }(store, &h));
    EXPECT_FALSE(h);
}

TEST_F(ViewerAutoReconnectTest, EachAttemptConnectsToTheStoredRecord) {
    run([](auto s) -> Task<> {
        co_await s->updateHost("h", [](PairedHostRecord& r) { r.name = "Renamed"; });
    }(store));
    controller->onConnect = {viewerevent::FirstFrame{10}};
    lose();
    timers.advanceTo(1000);
    EXPECT_EQ(log->at(1), "c connect h Renamed session 6 @0");
    EXPECT_EQ(state.activeHost()->name, "Renamed");
}

TEST_F(ViewerAutoReconnectTest, TakeOverStopsScreenClosedEndsSilentlyRestartBeginsAgain) {
    controller->onConnect = {viewerevent::TakenOver{std::string("Bob")}};
    lose();
    timers.advanceTo(60'000);
    EXPECT_EQ(connectTimes().size(), 1u);
    EXPECT_FALSE(state.autoResumeTask);
    EXPECT_FALSE(state.homeNoticeBanner());
    EXPECT_TRUE(state.isShowingSession());

    // Screen closed during the pause: nothing more happens and nothing changes.
    log->clear();
    state.setTakenOverByPeerName(std::nullopt);
    controller->onConnect = {viewerevent::Ended{R::timeout}};
    reconnect->startAutoReconnect(host);
    executor.runReady();
    timers.advanceBy(100);
    state.setIsShowingSession(false);
    timers.advanceBy(60'000);
    EXPECT_EQ(connectTimes().size(), 1u);
    EXPECT_FALSE(state.homeNoticeBanner());
    EXPECT_TRUE(state.activeHost());

    // A restart while one runs: the old one ends, the new one counts from 1.
    log->clear();
    state.setIsShowingSession(true);
    reconnect->startAutoReconnect(host);
    executor.runReady();
    timers.advanceBy(200);
    reconnect->startAutoReconnect(host);
    executor.runReady();
    const std::int64_t t = timers.nowMs();
    timers.advanceBy(60'000);
    const auto times = connectTimes();
    ASSERT_EQ(times.size(), 5u);  // 1 of the old run, then 4 stalled of the new
    EXPECT_EQ(times[1], t);
    EXPECT_EQ(times[2], t + 500);
}

}  // namespace
}  // namespace kx
