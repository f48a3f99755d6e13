#include <gtest/gtest.h>

#include <algorithm>

#include "Vantorix_Viewer/core/ViewerSignalingLoop.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using test::hostRecord;

class ViewerSignalingLoopTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    ViewerSignalingLoopTest() {
        state.setServerURLString(" wss://one.test/v1/ws\n");
        loop = std::make_shared<ViewerSignalingLoop>(
            state, executor, timers,
            [this](const SignalingServerURL& url) {
                auto c = std::make_shared<test::FakeViewerConnection>(
                    log, url.host, [this] { return timers.nowMs(); });
                c->failures = failuresOfNext;
                made.push_back(c);
                return c;
            },
            hosts);
        loop->setAutoReconnect([this](PairedHostRecord host) { resumed.push_back(host.deviceId); });
    }
    ~ViewerSignalingLoopTest() override {
        spawn(executor, loop->stop());
        executor.runReady();
    }
    std::size_t at(const std::string& line) const {
        return std::find(log->begin(), log->end(), line) - log->begin();
    }
    std::size_t count(const std::string& line) const {
        return std::count(log->begin(), log->end(), line);
    }

    std::vector<std::shared_ptr<test::FakeViewerConnection>> made;
    std::vector<std::string> resumed;
    int failuresOfNext = 0;
    std::shared_ptr<ViewerSignalingLoop> loop;
};

TEST_F(ViewerSignalingLoopTest, FailedConnectsRetryAfter2_4_8_15_15SecondsWithTheSameObjects) {
    failuresOfNext = 100;
    loop->restartSignaling();
    executor.runReady();
    timers.advanceTo(60'000);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->connectTimes,
              (std::vector<std::int64_t>{0, 2000, 6000, 14000, 29000, 44000, 59000}));
    EXPECT_EQ(count("one.test wire"), 1u);
    EXPECT_EQ(state.lastSignalingError(), "connection refused");
    EXPECT_TRUE(state.showSignalingDisconnectedBanner());
    EXPECT_EQ(state.transport(), made[0]);
}

TEST_F(ViewerSignalingLoopTest, ADropReconnectsAfter2SecondsThenBacksOffFrom4) {
    run(store->upsertHost(hostRecord("h", "Host", 1)));
    loop->restartSignaling();
    executor.runReady();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(state.signalingConnected());
    ASSERT_EQ(made[0]->sent.size(), 1u);  // presence subscription after the connect
    EXPECT_TRUE(made[0]->sent[0].get<WSMessageBody::Case::presenceSubscribe>());
    timers.advanceTo(5000);
    made[0]->failures = 2;
    made[0]->drop();
    executor.runReady();
    EXPECT_FALSE(state.signalingConnected());
    timers.advanceTo(30'000);
    EXPECT_EQ(made[0]->connectTimes, (std::vector<std::int64_t>{0, 7000, 11000, 19000}));
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(count("one.test handleSignalingReconnected"), 2u);
    EXPECT_EQ(count("one.test disconnect"), 0u);
}

TEST_F(ViewerSignalingLoopTest, TheBannerShowsOnlyAfter3SecondsDown) {
    loop->restartSignaling();
    executor.runReady();
    made[0]->failures = 1;
    made[0]->drop();
    executor.runReady();
    timers.advanceTo(2999);
    EXPECT_FALSE(state.showSignalingDisconnectedBanner());
    timers.advanceTo(3000);  // the retry at 2 s failed: still down
    EXPECT_TRUE(state.showSignalingDisconnectedBanner());
    timers.advanceTo(10'000);  // connected again at 6 s
    EXPECT_FALSE(state.showSignalingDisconnectedBanner());

    made[0]->drop();  // down for 2 s only
    executor.runReady();
    timers.advanceBy(2000);
    timers.advanceBy(5000);
    EXPECT_TRUE(state.signalingConnected());
    EXPECT_FALSE(state.showSignalingDisconnectedBanner());
}

TEST_F(ViewerSignalingLoopTest, AChangedURLTearsTheOldObjectsDownBeforeTheNewConnect) {
    loop->restartSignaling();
    executor.runReady();
    state.setServerURLString("wss://two.test/v1/ws");
    EXPECT_TRUE(made[0]->socketOpen);  // a connection that is up keeps its server
    const auto oldHandler = made[0]->stateHandler;
    made[0]->drop();
    executor.runReady();
    timers.advanceTo(2000);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_LT(at("pairing cancel"), at("two.test connect"));
    EXPECT_LT(at("one.test cancel"), at("two.test connect"));
    EXPECT_LT(at("one.test disconnect"), at("two.test connect"));
    EXPECT_FALSE(made[0]->appStep);
    EXPECT_EQ(state.transport(), made[1]);
    EXPECT_EQ(state.sessionController(), made[1]->controller());
    // A late report of the old client changes nothing.
    oldHandler(SignalingConnectionState::disconnected());
    executor.runReady();
    EXPECT_TRUE(state.signalingConnected());
    timers.advanceBy(5000);
    EXPECT_FALSE(state.showSignalingDisconnectedBanner());
}

TEST_F(ViewerSignalingLoopTest, RestartClosesTheOldConnectionBeforeTheNewConnect) {
    loop->restartSignaling();
    executor.runReady();
    const auto oldHandler = made[0]->stateHandler;
    loop->restartSignaling();
    executor.runReady();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(count("one.test disconnect"), 1u);
    EXPECT_LT(at("one.test disconnect"), at("two.test connect"));
    EXPECT_FALSE(made[0]->socketOpen);
    EXPECT_EQ(made[0]->connectTimes.size(), 1u);
    oldHandler(SignalingConnectionState::failed("late"));
    executor.runReady();
    EXPECT_TRUE(state.signalingConnected());
    EXPECT_EQ(state.lastSignalingError(), std::nullopt);
}

TEST_F(ViewerSignalingLoopTest, AnEmptyURLEndsTheLoopWithItsText) {
    state.setServerURLString("  \n");
    loop->restartSignaling();
    executor.runReady();
    timers.advanceTo(60'000);
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(state.lastSignalingError(), "网络连接失败，请检查网络后重试。");
    EXPECT_TRUE(state.showSignalingDisconnectedBanner());
}

TEST_F(ViewerSignalingLoopTest, AuthenticationPrewarmsOnlyOnTheHomeScreenWithHosts) {
    loop->restartSignaling();
    executor.runReady();
    EXPECT_EQ(count("one.test preprobeLocalNetwork"), 0u);  // no hosts yet
    run(store->upsertHost(hostRecord("h", "Host", 1)));
    run(hosts->reloadHosts());
    made[0]->drop();
    executor.runReady();
    timers.advanceBy(2000);
    EXPECT_EQ(count("one.test preprobeLocalNetwork"), 1u);
    state.setIsShowingSession(true);
    made[0]->drop();
    executor.runReady();
    timers.advanceBy(2000);
    EXPECT_EQ(count("one.test preprobeLocalNetwork"), 1u);
}

TEST(ViewerSignalingResume, LostSessionConditions) {
    InMemorySettingsStore settings;
    const struct {
        const char* what;
        std::function<void(ViewerAppState&)> change;
        bool controllerHasSession;
        bool resumes;
    } cases[] = {
        {"lost while down", [](ViewerAppState&) {}, false, true},
        {"controller still has it", [](ViewerAppState&) {}, true, false},
        {"not shown", [](ViewerAppState& s) { s.setIsShowingSession(false); }, false, false},
        {"no host", [](ViewerAppState& s) { s.setActiveHost(std::nullopt); }, false, false},
        {"never showed a frame",
         [](ViewerAppState& s) { s.setHasRenderedAnyFrameInSession(false); }, false, false},
        {"manual connect", [](ViewerAppState& s) { s.setIsManualConnectStarting(true); }, false,
         false},
        {"reconnection running", [](ViewerAppState& s) { s.autoResumeTask = CancelToken(); }, false,
         false},
        {"error shown", [](ViewerAppState& s) { s.setSessionErrorText("x"); }, false, false},
        {"host busy", [](ViewerAppState& s) { s.setIsHostBusyConflict(true); }, false, false},
        {"taken over", [](ViewerAppState& s) { s.setTakenOverByPeerName("Phone"); }, false, false},
    };
    for (const auto& c : cases) {
        ViewerAppState state(settings, "wss://default.test/v1/ws");
        state.setIsShowingSession(true);
        state.setActiveHost(hostRecord("h", "Host", 1));
        state.setHasRenderedAnyFrameInSession(true);
        c.change(state);
        EXPECT_EQ(
            ViewerSignalingLoop::sessionLostWhileSignalingWasDown(state, c.controllerHasSession),
            c.resumes)
            << c.what;
    }
}

TEST_F(ViewerSignalingLoopTest, SignalingBackWithoutTheShownSessionStartsTheReconnection) {
    loop->restartSignaling();
    executor.runReady();
    state.setIsShowingSession(true);
    state.setActiveHost(hostRecord("h", "Host", 1));
    state.setHasRenderedAnyFrameInSession(true);
    made[0]->drop();
    executor.runReady();
    timers.advanceBy(2000);
    EXPECT_EQ(resumed, (std::vector<std::string>{"h"}));
}

}  // namespace
}  // namespace kx
