#include <gtest/gtest.h>

#include <algorithm>

#include "Vantorix_Viewer/core/PreDepartureTest.hpp"
#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using test::hostRecord;
using Case = ViewerSessionPhase::Case;

class PreDepartureTestTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    PreDepartureTestTest() {
        controller->setLogTimes([this] { return timers.nowMs(); });
        run(controller->setEventHandler(events->eventHandler(controller)));
        state.setSessionController(controller);
        state.setSignalingConnected(true);
        controller->endsOnCancel();
    }
    // Starts the test; the result lands in `refused`.
    void start() {
        run([](auto t, auto h, int* out) -> Task<> {
            *out = (co_await t->runPreDepartureTest(h)) ? 0 : 1;
        }(test, host, &outcome));
    }
    static viewerevent::HostState hostState(AccessLevel access) {
        ControlHostState state;
        state.grants.access = access;
        return {state};
    }
    SessionGrants grants(AccessLevel access) {
        SessionGrants g;
        g.access = access;
        return g;
    }

    PairedHostRecord host = hostRecord("h", "Office", 1);
    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerSessionEvents> events =
        std::make_shared<ViewerSessionEvents>(state, executor, timers, hosts);
    std::shared_ptr<ViewerConnect> connect =
        std::make_shared<ViewerConnect>(state, executor, timers, hosts, ViewerConnectServices{});
    std::shared_ptr<PreDepartureTest> test =
        std::make_shared<PreDepartureTest>(state, executor, timers, connect);
    int outcome = -1;  // 0 ran, 1 refused
};

TEST_F(PreDepartureTestTest, SignalingDownReportsAtOnce) {
    state.setSignalingConnected(false);
    start();
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(
        state.preDepartureReport(),
        (PreDepartureTestReport{"Office", false, PathKind::unknown, IPFamily::ipv4, std::nullopt,
                                std::nullopt, false, false, "网络未连接，暂时不能试连。"}));
    EXPECT_FALSE(state.isRunningPreDepartureTest());
}

TEST_F(PreDepartureTestTest, FrameAndInputEndTheWaitAtTheNextPollAndOnlyALanPathWarns) {
    for (PathKind kind : {PathKind::relay, PathKind::lan}) {
        log->clear();
        controller->grants = grants(AccessLevel::control);
        controller->onConnect = {viewerevent::PathSelected{kind, IPFamily::ipv4, 20},
                                 hostState(AccessLevel::control), viewerevent::FirstFrame{300},
                                 viewerevent::InputReady{350}};
        const std::int64_t t0 = timers.nowMs();
        start();
        EXPECT_TRUE(state.isRunningPreDepartureTest());
        timers.advanceBy(1000);
        EXPECT_EQ(outcome, 0);
        EXPECT_EQ(log->at(0), "c connect h Office test 20 @" + std::to_string(t0));
        EXPECT_EQ(log->at(1), "c cancel @" + std::to_string(t0 + 100));
        EXPECT_EQ(state.preDepartureReport(),
                  (PreDepartureTestReport{"Office", true, kind, IPFamily::ipv4, 300, 350, false,
                                          kind == PathKind::lan, std::nullopt}));
        EXPECT_FALSE(state.activeHost());
        EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::idle));
        EXPECT_FALSE(state.isRunningPreDepartureTest());
    }
}

TEST_F(PreDepartureTestTest, AViewOnlyHostSucceedsOnAFrameAtTheDeadline) {
    controller->onConnect = {hostState(AccessLevel::view), viewerevent::FirstFrame{300}};
    start();
    timers.advanceTo(14'900);
    EXPECT_TRUE(state.isRunningPreDepartureTest());
    timers.advanceTo(16'000);
    ASSERT_TRUE(state.preDepartureReport());
    EXPECT_TRUE(state.preDepartureReport()->succeeded);
    EXPECT_TRUE(state.preDepartureReport()->inputCheckSkippedViewOnly);
}

TEST_F(PreDepartureTestTest, AnApprovalNeverGivenIsWithdrawnAndASecondTestIsRefused) {
    controller->hang.insert("connect");  // the host's owner has not approved yet
    start();
    timers.advanceTo(5000);
    int second = -1;
    run([](auto t, auto h, int* out) -> Task<> {
        *out = (co_await t->runPreDepartureTest(h)) ? 0 : 1;
    }(test, hostRecord("o", "Other", 1), &second));
    EXPECT_EQ(second, 1);
    timers.advanceTo(15'000);
    // The waiting connect is cancelled, so an approval after this finds nothing.
    EXPECT_EQ(std::count(log->begin(), log->end(), "c cancel @15000"), 1);
    EXPECT_EQ(std::count_if(log->begin(), log->end(),
                            [](const std::string& l) { return l.rfind("c disconnect", 0) == 0; }),
              0);
    controller->release();
    timers.advanceTo(30'000);
    ASSERT_TRUE(state.preDepartureReport());
    EXPECT_EQ(state.preDepartureReport()->hostName, "Office");
    EXPECT_EQ(state.preDepartureReport()->failureReason, "未能在超时前建立连接");
}

TEST_F(PreDepartureTestTest, ASessionEndedByTheHostStopsTheWaitWithItsText) {
    controller->onConnect = {
        viewerevent::Phase{ViewerSessionPhase::ended(SessionEndReason::denied), 10},
        viewerevent::Ended{SessionEndReason::denied}};
    start();
    timers.advanceTo(300);
    ASSERT_TRUE(state.preDepartureReport());
    EXPECT_EQ(state.preDepartureReport()->failureReason, "Mac 端拒绝了本次连接请求。");
    state.setIsShowingSession(true);
    start();
    EXPECT_EQ(outcome, 1);  // beside a shown session
}

}  // namespace
}  // namespace kx
