/*
 * Drives ViewerConnect through connects and disconnects on manual time with a fake controller, and
 * checks the results in the viewer state, the shared call log and a few counters. connect()
 * changes the screen state at once but leaves the controller call to the executor, so tests look
 * at the state, turn the executor or move the timers, then look again. Signaling counts as up once
 * ready() has run; calling it late or not at all exercises the wait. The disconnect tests check
 * which finished sessions are reported and that the state ends idle.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Vantorix_Viewer/core/ViewerConnect.hpp"
#include "Vantorix_Viewer/core/ViewerSessionEvents.hpp"
#include "Vantorix_Viewer/core/tests/ViewerFakes.hpp"

namespace kx {
namespace {

using test::hostRecord;
using Case = ViewerSessionPhase::Case;

class ViewerConnectTest : public ::testing::Test, public test::ViewerStateBase {
  protected:
    ViewerConnectTest() {
        // Log entries get the manual clock as a suffix such as "@120", so a test can check when a
        // call was made.
        controller->setLogTimes([this] { return timers.nowMs(); });
        events->setStartAutoReconnect([this](PairedHostRecord) { ++reconnects; });
        run(controller->setEventHandler(events->eventHandler(controller)));
        run(store->upsertHost(host));
    }
    void ready() {
        state.setSessionController(controller);
        state.setSignalingConnected(true);
    }
    std::size_t count(const std::string& prefix) const {
        // rfind() from position 0 can match only at the start, which makes this a starts-with test
        // rather than a search.
        return std::count_if(log->begin(), log->end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    ViewerConnectServices services() {
        ViewerConnectServices s;
        s.restartSignaling = [this] { ++restarts; };
        s.noteFinishedSession = [this](const ReviewSessionOutcome& o) { outcomes.push_back(o); };
        // A fixed wall clock, separate from the manual timers, lets the stored last-use time be
        // compared exactly.
        s.wallClockMs = [] { return std::int64_t{1'800'000'000'000}; };
        return s;
    }

    PairedHostRecord host = hostRecord("h", "Host", 1);
    std::shared_ptr<test::FakeViewerController> controller =
        std::make_shared<test::FakeViewerController>(log, "c");
    std::shared_ptr<ViewerSessionEvents> events =
        std::make_shared<ViewerSessionEvents>(state, executor, timers, hosts);
    // services() runs before `restarts` and `outcomes` below are initialised; its lambdas only
    // capture `this` and reach those members when called.
    std::shared_ptr<ViewerConnect> connect =
        std::make_shared<ViewerConnect>(state, executor, timers, hosts, services());
    int restarts = 0;
    int reconnects = 0;
    std::vector<ReviewSessionOutcome> outcomes;
};

TEST_F(ViewerConnectTest, ReadySignalingConnectsAtOnceWith35SecondsAndStoresTheLastUse) {
    ready();
    // Renamed in the store after the list was read: the stored name stays.
    run([](auto s) -> Task<> {
        co_await s->updateHost("h", [](PairedHostRecord& r) { r.name = "Renamed"; });
    }(store));
    connect->connect(host, false);
    EXPECT_TRUE(state.isShowingSession());
    EXPECT_TRUE(state.isManualConnectStarting());
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::requesting));
    executor.runReady();
    // "Host" comes from the record passed to connect(), not from the renamed one in the store; 35
    // is the request timeout in seconds, and the clock still stands at 0.
    EXPECT_EQ(log->back(), "c connect h Host session 35 @0");
    EXPECT_FALSE(state.isManualConnectStarting());
    EXPECT_EQ(restarts, 0);
    ASSERT_EQ(state.pairedHosts().size(), 1u);
    EXPECT_EQ(state.pairedHosts()[0].name, "Renamed");
    EXPECT_EQ(state.pairedHosts()[0].lastUsedAtMs, 1'800'000'000'000);
}

TEST_F(ViewerConnectTest, SignalingDownRestartsAndConnectsOnTheFirstStepThatSeesIt) {
    connect->connect(host, true);
    executor.runReady();
    EXPECT_EQ(restarts, 1);
    timers.advanceTo(100);
    ready();
    timers.advanceTo(1000);
    // Signaling comes up at 100, between two steps of the wait, and the next step at 120 makes the
    // call. Running on to 1000 shows that the wait has ended, since no second connect is logged.
    EXPECT_EQ(log->back(), "c connect h Host session 35 takeover @120");
    EXPECT_EQ(count("c connect"), 1u);
}

TEST_F(ViewerConnectTest, NeverReadyShowsTheTextAfter6SecondsAndStaysRequesting) {
    connect->connect(host, false);
    executor.runReady();
    // Checks both sides of the limit: no text at 5999, the text at 6000.
    timers.advanceTo(5999);
    EXPECT_FALSE(state.sessionErrorText());
    timers.advanceTo(6000);
    EXPECT_EQ(state.sessionErrorText(), "网络连接失败，请检查网络后点「重试」。");
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::requesting));
    EXPECT_FALSE(state.isManualConnectStarting());
    EXPECT_EQ(count("c connect"), 0u);
}

TEST_F(ViewerConnectTest, ASecondConnectReplacesTheFirstAndViewOnlyIsKept) {
    connect->connect(host, false);
    executor.runReady();
    timers.advanceTo(300);
    state.setLocalViewOnlyOverride(true);
    state.setZoomScale(3);
    connect->connect(hostRecord("h", "Host", 1), false);
    executor.runReady();
    timers.advanceTo(400);
    ready();
    timers.advanceTo(1000);
    // Both connects were waiting for signaling, so a first one still alive at 400 would have
    // logged a second entry. The zoom of 3 goes back to 1, while the view-only choice survives.
    EXPECT_EQ(count("c connect"), 1u);
    EXPECT_TRUE(state.localViewOnlyOverride());
    EXPECT_EQ(state.zoomScale(), 1);
}

TEST_F(ViewerConnectTest, ARemovedHostIsNotWrittenBack) {
    ready();
    run(store->removeHost("h"));
    // The record passed in still describes the removed host, so noting its last use must not
    // insert it again.
    connect->connect(host, false);
    executor.runReady();
    std::vector<PairedHostRecord> all;
    run([](auto s, auto* out) -> Task<> { *out = co_await s->allHosts(); }(store, &all));
    EXPECT_TRUE(all.empty());
}

// The first five flags are the conditions at the moment of disconnect; `told` is whether a session
// outcome is expected.
struct EndCase {
    const char* name;
    bool userInitiated, rendered, errorText, testRunning, reconnecting;
    bool told;
};

class ViewerDisconnectTable : public ViewerConnectTest,
                              public ::testing::WithParamInterface<EndCase> {};

TEST_P(ViewerDisconnectTable, TheTrackerIsToldOnlyOfACleanEnd) {
    const EndCase& c = GetParam();
    ready();
    connect->connect(host, false);
    executor.runReady();
    timers.advanceTo(1000);
    state.setSessionConnectedSinceMonoMs(1000);
    state.setHasRenderedAnyFrameInSession(c.rendered);
    if (c.errorText) state.setSessionErrorText("x");
    state.setIsRunningPreDepartureTest(c.testRunning);
    state.setIsAutoReconnecting(c.reconnecting);
    // Connected at 1000 and closed at 4500 gives the 3.5 seconds expected in the outcome below.
    timers.advanceTo(4500);
    run(connect->disconnect(c.userInitiated));
    EXPECT_FALSE(state.isShowingSession());
    EXPECT_FALSE(state.activeHost());
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::idle));
    // An ASSERT rather than an EXPECT, so the test stops before reading outcomes[0] from an empty
    // vector.
    ASSERT_EQ(outcomes.size(), c.told ? 1u : 0u);
    if (c.told)
        EXPECT_EQ(outcomes[0], (ReviewSessionOutcome{3.5, true, false, false, false, "0.1.0"}));
}

// Each row after "Clean" flips exactly one flag of it, so a failing row names the condition at
// fault.
INSTANTIATE_TEST_SUITE_P(
    Ends, ViewerDisconnectTable,
    ::testing::Values(EndCase{"Clean", true, true, false, false, false, true},
                      EndCase{"NotByTheOwner", false, true, false, false, false, false},
                      EndCase{"NoFrame", true, false, false, false, false, false},
                      EndCase{"WithText", true, true, true, false, false, false},
                      EndCase{"DuringTest", true, true, false, true, false, false},
                      EndCase{"Reconnecting", true, true, false, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerConnectTest, AHungControllerCallStillClosesTheScreen) {
    ready();
    connect->connect(host, false);
    executor.runReady();
    controller->hang.insert("cancel");
    bool done = false;
    run([](auto c, bool* d) -> Task<> {
        co_await c->disconnect(true);
        *d = true;
    }(connect, &done));
    // disconnect() is still waiting for the hung cancel here; only the call timeout lets it go on
    // and close the screen.
    EXPECT_TRUE(state.isShowingSession());
    timers.advanceBy(ViewerConnect::callTimeoutMs);
    EXPECT_TRUE(done);
    EXPECT_FALSE(state.isShowingSession());
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::idle));
    // Lets the abandoned cancel run to its end while the fixture still exists.
    controller->release();
    executor.runReady();
}

TEST_F(ViewerConnectTest, TheEndsEventsStillQueuedLeaveTheScreenIdle) {
    ready();
    connect->connect(host, false);
    executor.runReady();
    state.setHasRenderedAnyFrameInSession(true);
    // An earlier event still waits on the controller when the close's end arrives.
    controller->hang.insert("activeGrants");
    controller->emit(viewerevent::Phase{ViewerSessionPhase::of(Case::inputReady), 1});
    // The end is emitted inside cancel(), so it arrives while the inputReady event is still held
    // up by the hung activeGrants call.
    controller->endsOnCancel();
    executor.runReady();
    run(connect->disconnect(true));
    // The held events are handled only now, after the close; they must neither bring the session
    // back nor start a reconnect.
    controller->release();
    executor.runReady();
    EXPECT_EQ(state.sessionPhase(), ViewerSessionPhase::of(Case::idle));
    EXPECT_FALSE(state.isShowingSession());
    EXPECT_EQ(reconnects, 0);
}

}  // namespace
}  // namespace kx
