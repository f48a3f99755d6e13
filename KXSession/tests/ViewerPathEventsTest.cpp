// The viewer's path events: what each writes, emits and starts, and that an event of another
// session's manager changes nothing.

#include "KXSession/tests/ViewerPathTestSupport.hpp"

namespace kx {
namespace {

class ViewerPathEventTest : public ViewerPathTest {
  protected:
    void adjust(KXViewerSessionController::Config& config,
                KXViewerSessionController::Dependencies& deps) override {
        ViewerPathTest::adjust(config, deps);
        config.enableHotStandbyRelay = true;
    }
    void event(PathManagerEvent e) {
        runTask(viewer->handlePathManagerEvent(*viewer->activeSessionId(), std::move(e)));
    }
    void swallowRelayRequests() {
        runTask([](std::shared_ptr<InMemorySignalingBus> b) -> Task<> {
            co_await b->setRelayRequestInterceptor(
                [](const std::string&, const RelayRequestBody&) { return false; });
        }(bus));
    }
};

TEST_F(ViewerPathEventTest, DirectSelectionAsksForAStandbyRelayOnce) {
    relayPolicy = RelayUserPolicy::automatic;
    connectAndAccept();
    swallowRelayRequests();
    event(PathManagerEvent::PathSelected{"lan-v4-0", PathKind::lan, IPFamily::ipv4, 3.7});
    EXPECT_EQ(countInLog("viewer path_switch event=selected from=unknown to=lan id=lan-v4-0 "
                         "family=ipv4 rtt=3ms app="),
              1u);
    EXPECT_EQ(countInLog("reason=hot_standby app="), 1u);
    EXPECT_TRUE(session().hotStandbyRequested);
    EXPECT_FALSE(session().directUpgradeTask);
    event(PathManagerEvent::PathSelected{"direct-v4", PathKind::direct, IPFamily::ipv4, 1});
    EXPECT_EQ(countInLog("viewer relay_request session="), 1u);
    EXPECT_EQ(session().lastPathKind, PathKind::direct);
}

TEST_F(ViewerPathEventTest, RelayAndFailoverStartTheUpgradeLoopWithoutAStandbyRequest) {
    relayPolicy = RelayUserPolicy::automatic;
    connectAndAccept();
    event(PathManagerEvent::PathSelected{"relay-5", PathKind::relay, IPFamily::ipv4, 20});
    EXPECT_EQ(countInLog("reason=hot_standby"), 0u);
    EXPECT_EQ(countInLog("viewer direct_upgrade_loop_started probeIntervalMs=2500 "
                         "firstPhaseBSec=30 app="),
              1u);
    // The manager has no live relay path: the loop's first tick ends it by itself.
    EXPECT_FALSE(session().directUpgradeTask);
    const std::size_t phasesBefore = phases().size();
    event(PathManagerEvent::StandbyFailover{"punched-2", "relay-5", IPFamily::ipv6, 2100, true});
    EXPECT_EQ(countInLog("viewer path_lost id=punched-2 kind=relay "
                         "reason=direct_upgrade_guard_rollback lastRecvAgoMs=2100 app="),
              1u);
    EXPECT_EQ(countInLog("viewer path_switch event=direct_upgrade_guard_rollback from=relay "
                         "to=relay id=relay-5 family=ipv6 guardRollback=true app="),
              1u);
    EXPECT_EQ(eventsOf<viewerevent::Recovered>(),
              (std::vector<viewerevent::Recovered>{{PathKind::relay, IPFamily::ipv6}}));
    // Before the first frame the phase stays as it was.
    EXPECT_EQ(phases().size(), phasesBefore);
    EXPECT_EQ(countInLog("viewer direct_upgrade_loop_started"), 2u);
}

TEST_F(ViewerPathEventTest, LossReconnectsAndRecoveryRestoresTheReachedPhase) {
    connectAndAccept();
    session().inputReadyRecorded = true;
    auto old = session().primarySocket;
    event(PathManagerEvent::Degraded{"lan-v4-0"});
    EXPECT_EQ(countInLog("viewer path_degraded id=lan-v4-0 kind=unknown lastRecvAgoMs=-1 app="),
              1u);
    event(PathManagerEvent::Lost{"lan-v4-0", "timeout"});
    EXPECT_EQ(phases().back(), Case::reconnecting);
    EXPECT_EQ(eventsOf<viewerevent::Reconnecting>().size(), 1u);
    const auto kinds = host.openedKinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), SealedMessage::Kind::pathLost), kinds.end());
    event(PathManagerEvent::Recovered{"lan-v4-0-2", PathKind::lan, IPFamily::ipv4});
    EXPECT_EQ(phases().back(), Case::inputReady);
    EXPECT_FALSE(session().recoveryWatchdogTask);
    EXPECT_EQ(countInLog("viewer path_switch event=recovered from=unknown to=lan id=lan-v4-0-2 "
                         "family=ipv4 app="),
              1u);
    advance(2000);  // the retirement of the recovery's old sockets
    EXPECT_TRUE(old->isClosed());
}

TEST_F(ViewerPathEventTest, EventsOfAnotherSessionAreDropped) {
    connectAndAccept();
    const std::size_t before = events.size();
    runTask(viewer->handlePathManagerEvent(
        "0123456789abcdef", PathManagerEvent::Lost{"lan-v4-0", "timeout"}));
    runTask(viewer->handlePathManagerEvent(
        "0123456789abcdef",
        PathManagerEvent::PathSelected{"lan-v4-0", PathKind::lan, IPFamily::ipv4, 1}));
    EXPECT_EQ(events.size(), before);
    EXPECT_EQ(session().lastPathKind, PathKind::unknown);
    EXPECT_EQ(session().currentAttempt, 1);
    EXPECT_EQ(countInLog("viewer path_event_dropped session=01234567 app="), 2u);
}

TEST_F(ViewerPathEventTest, WithoutASessionOnlyLinesAndEventsRemain) {
    auto handle = [&](PathManagerEvent e) {
        runTask(viewer->handlePathManagerEvent(std::move(e)));
    };
    handle(PathManagerEvent::Lost{"lan-v4-0", "timeout"});
    handle(PathManagerEvent::RelayBound{"relay-9", 9, 100});
    handle(PathManagerEvent::RelayBindRejected{"relay-9", 9, 7, true});
    handle(PathManagerEvent::PathSelected{"direct-v4", PathKind::direct, IPFamily::ipv4, 2.9});
    run();
    for (const char* line :
         {"viewer path_lost id=lan-v4-0 kind=unknown reason=timeout lastRecvAgoMs=-1 app=",
          "viewer relay_bound id=relay-9 alloc=9 remaining=100 app=",
          "viewer relay_bind_rejected id=relay-9 alloc=9 status=7 wasActive=true app=",
          "viewer path_switch event=selected from=unknown to=direct id=direct-v4 family=ipv4 "
          "rtt=2ms app="})
        EXPECT_EQ(countInLog(line), 1u) << line;
    EXPECT_EQ(eventsOf<viewerevent::Reconnecting>().size(), 1u);
    EXPECT_EQ(eventsOf<viewerevent::PathSelected>().size(), 1u);
    EXPECT_EQ(countInLog("viewer relay_request"), 0u);
    EXPECT_EQ(countInLog("viewer relay_bind_rejected_stale"), 0u);
    EXPECT_FALSE(viewer->isHotStandbyRelayBoundForTesting());
    // The active session takes the events of the one-argument form.
    connectAndAccept();
    handle(PathManagerEvent::PathSelected{"lan-v4-0", PathKind::lan, IPFamily::ipv4, 1});
    EXPECT_EQ(session().lastPathKind, PathKind::lan);
}

}  // namespace
}  // namespace kx
