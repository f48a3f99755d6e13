// The viewer's path recovery on manual timers: the watchdog's midpoint relay request and its
// end of the session, socket retirement after a network change, and a network change seen
// while a connect was pending.

#include "KXSession/tests/ViewerPathTestSupport.hpp"
#include "net/tests/PathTestPeer.hpp"

namespace kx {
namespace {

class ViewerRecoveryTest : public ViewerPathTest {
  protected:
    void adjust(KXViewerSessionController::Config& config,
                KXViewerSessionController::Dependencies& deps) override {
        ViewerPathTest::adjust(config, deps);
        config.socketRetireDelaySeconds = 0.004;
        // A wall clock the test can step.
        deps.wallClockNowMs = WallClock([step = wallStepMs, wall = timers.wallClock(1'000'000)] {
            return wall() + step->load();
        });
    }
    // The session on a LAN path whose host end answers.
    HostEnd& runOnAnsweredLanPath() {
        HostEnd& lan = addHostEnd();
        sendHostInfo(hostInfo(1, {{"127.0.0.1", lan.port()}}, std::nullopt));
        for (int i = 0; i < 10 && eventsOf<viewerevent::PathSelected>().empty(); ++i) turn({&lan});
        return lan;
    }
    void loseActivePath() {
        runTask(viewer->handlePathManagerEvent(*viewer->activeSessionId(),
                                               PathManagerEvent::Lost{"lan-v4-0", "timeout"}));
    }
    void swallowRelayRequests() {
        runTask([](std::shared_ptr<InMemorySignalingBus> b) -> Task<> {
            co_await b->setRelayRequestInterceptor(
                [](const std::string&, const RelayRequestBody&) { return false; });
        }(bus));
    }
    std::shared_ptr<std::atomic<std::int64_t>> wallStepMs =
        std::make_shared<std::atomic<std::int64_t>>(0);
};

// The times are measured on the monotonic clock: a wall clock stepped by an hour at the loss
// neither ends the recovery at once nor moves the midpoint.
TEST_F(ViewerRecoveryTest, WatchdogAsksForARelayMidwayAndEndsAtTheTotal) {
    relayPolicy = RelayUserPolicy::automatic;
    connectAndAccept();
    swallowRelayRequests();
    loseActivePath();
    EXPECT_EQ(phases().back(), Case::reconnecting);
    EXPECT_EQ(eventsOf<viewerevent::Reconnecting>().size(), 1u);
    EXPECT_EQ(session().currentAttempt, 2);
    EXPECT_TRUE(session().recoveryWatchdogTask);
    wallStepMs->store(3'600'000);
    advance(7000);
    EXPECT_EQ(countInLog("reason=recovery_midpoint"), 0u);
    advance(200);
    EXPECT_EQ(countInLog("viewer relay_request session=" + viewer->activeSessionId()->substr(0, 8) +
                         " reason=recovery_midpoint app="),
              1u);
    advance(8600);
    EXPECT_TRUE(viewer->activeSessionId());
    advance(200);
    EXPECT_EQ(countInLog("viewer recovery_timeout elapsedSec=16.0 app="), 1u);
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::noPath}}));
    // One relay request only: the midpoint's (the unanswered-request retry never came).
    EXPECT_EQ(countInLog("viewer relay_request session="), 1u);
}

TEST_F(ViewerRecoveryTest, DirectOnlyRecoveryNeverAsksForARelay) {
    relayPolicy = RelayUserPolicy::directOnly;
    connectAndAccept();
    loseActivePath();
    // A second loss while one recovery runs its watchdog: supervised by the first one's clock.
    advance(8000);
    loseActivePath();
    advance(8000);
    EXPECT_EQ(countInLog("viewer relay_request"), 0u);
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::noPath}}));
}

TEST_F(ViewerRecoveryTest, PathComingBackStopsTheWatchdog) {
    connectAndAccept();
    runOnAnsweredLanPath();
    ASSERT_EQ(viewerManager()->activePathId(), "lan-v4-0");
    runTask(viewer->handlePathManagerEvent(
        *viewer->activeSessionId(),
        PathManagerEvent::Recovered{"lan-v4-0", PathKind::lan, IPFamily::ipv4}));
    loseActivePath();
    ASSERT_TRUE(session().recoveryWatchdogTask);
    runTask(viewer->handlePathManagerEvent(
        *viewer->activeSessionId(),
        PathManagerEvent::Recovered{"lan-v4-0", PathKind::lan, IPFamily::ipv4}));
    EXPECT_FALSE(session().recoveryWatchdogTask);
    EXPECT_EQ(eventsOf<viewerevent::Recovered>().size(), 2u);
    advance(20000);
    EXPECT_TRUE(viewer->activeSessionId());
}

// A host that is gone: the recovery's plan nominates a path nobody answers on. The session
// does not count as recovered, and the watchdog ends it at the recovery total.
TEST_F(ViewerRecoveryTest, AHostThatIsGoneIsNotRecoveredAndTheSessionEnds) {
    connectAndAccept();
    runOnAnsweredLanPath();
    ASSERT_EQ(viewerManager()->activePathId(), "lan-v4-0");
    hostEnds.clear();  // the host's socket is closed: nothing answers any more
    for (int i = 0; i < 400 && viewer->activeSessionId(); ++i) {
        viewerManager()->runPass(0);
        run();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the re-probe's workers
        run();
        advance(100);
    }
    EXPECT_GE(countInLog("viewer path_lost id=lan-v4-0"), 1u);
    EXPECT_TRUE(eventsOf<viewerevent::Recovered>().empty());
    EXPECT_EQ(countInLog("viewer recovery_timeout elapsedSec=16.0"), 1u);
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::noPath}}));
}

// A standby relay bound beside the answered LAN path, then a host that goes silent: the
// manager fails over to the relay, which nobody has answered on yet.
class ViewerFailoverTest : public ViewerRecoveryTest {
  protected:
    void failOverToTheRelay() {
        connectAndAccept();
        HostEnd& lan = runOnAnsweredLanPath();
        for (int i = 0; i < 5; ++i) turn({&lan});  // the nomination's answer
        ASSERT_EQ(viewerManager()->activePathId(), "lan-v4-0");
        session().inputReadyRecorded = true;
        session().activeRelayAllocationId = 7;
        relay.emplace(*host.sessionKeys);
        relaySocket = test::loopbackSocket();
        viewerManager()->addRelayPath("relay-7", IPFamily::ipv4, relaySocket, relay->address(), 7,
                                      test::Bytes{1}, false, true);
        relay->send(PathPacket::RelayBindOk{7, 0, 100}, test::addressOf(*relaySocket));
        hostEnds.clear();  // the host's socket is closed: nothing answers on the LAN path
        for (int i = 0; i < 40 && countInLog("event=standby_failover") == 0; ++i) step();
        ASSERT_EQ(countInLog("viewer path_switch event=standby_failover from=lan to=relay "
                             "id=relay-7 family=ipv4 guardRollback=false"),
                  1u);
        ASSERT_EQ(viewerManager()->activePathId(), "relay-7");
    }
    void TearDown() override {
        relay.reset();
        relaySocket.reset();
        ViewerRecoveryTest::TearDown();
    }
    void step() {
        viewerManager()->runPass(0);
        run();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the re-probe's workers
        run();
        advance(100);
    }
    std::optional<test::TestPeer> relay;  // the relay server, and the host behind it
    std::shared_ptr<BoundUDPSocket> relaySocket;
};

TEST_F(ViewerFailoverTest, AHostThatIsGoneIsNotRecoveredOnTheStandbyRelay) {
    ASSERT_NO_FATAL_FAILURE(failOverToTheRelay());
    for (int i = 0; i < 400 && viewer->activeSessionId(); ++i) step();
    EXPECT_TRUE(eventsOf<viewerevent::Recovered>().empty());
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::noPath}}));
}

TEST_F(ViewerFailoverTest, AnswerOnTheStandbyRelayRecoversOnce) {
    ASSERT_NO_FATAL_FAILURE(failOverToTheRelay());
    for (int i = 0; i < 5; ++i) step();
    EXPECT_TRUE(eventsOf<viewerevent::Recovered>().empty());
    relay->sendWrapped(relay->ack(PathFlags::nominate | PathFlags::viaRelay, 1), 7,
                       test::addressOf(*relaySocket));
    for (int i = 0; i < 20; ++i) step();
    EXPECT_EQ(eventsOf<viewerevent::Recovered>(),
              (std::vector<viewerevent::Recovered>{{PathKind::relay, IPFamily::ipv4}}));
    EXPECT_EQ(phases().back(), Case::inputReady);
    EXPECT_TRUE(viewer->activeSessionId());
}

// A network change off a relay: new sockets and a new description with the next attempt, the
// old sockets closed after the retirement delay once their paths are gone. (Off the loopback
// mode, so that the replaced negotiation nominates nothing at its end.)
class ViewerOpenRecoveryTest : public ViewerRecoveryTest {
  protected:
    ViewerOpenRecoveryTest() { loopbackOnly = false; }
};

TEST_F(ViewerOpenRecoveryTest, NetworkChangeRetiresTheOldSockets) {
    connectAndAccept();
    sendHostInfo(hostInfo(1, {{"127.0.0.1", 9}}, std::nullopt));
    const auto oldPrimary = session().primarySocket;
    spawnCatching(*executor, viewer->handleNetworkChanged(), "test network change");
    // The primary and the separate LAN socket, each with its path of both attempts.
    ASSERT_TRUE(waitFor([&] { return session().currentAttempt == 2 && pathIds().size() == 4; }));
    const auto oldLan = session().retiredSockets.back();
    EXPECT_NE(session().primarySocket, oldPrimary);
    EXPECT_EQ(session().retiredSockets.size(), 2u);
    EXPECT_EQ(host.openedKinds().back(), SealedMessage::Kind::punchPlan);
    EXPECT_FALSE(oldPrimary->isClosed());
    advance(10);
    EXPECT_TRUE(oldPrimary->isClosed());
    EXPECT_TRUE(oldLan->isClosed());
    EXPECT_TRUE(session().retiredSockets.empty());
    EXPECT_EQ(pathIds(), (std::vector<std::string>{"lan-v4-0-2", "lan-v4-alt-0-2"}));
    EXPECT_EQ(
        countInLog("viewer retired_sockets_cleaned sockets=2 removedPaths=2 remainingPaths=2"), 1u);
}

// The recovery's own plan finds no path: with direct only, the watchdog ends the session at
// the recovery total, not the plan's relay phase at its end.
TEST_F(ViewerOpenRecoveryTest, DirectOnlyRecoveryEndsAtTheTotalNotWhenItsPlanFails) {
    relayPolicy = RelayUserPolicy::directOnly;
    connectAndAccept();
    sendHostInfo(hostInfo(1, {{"127.0.0.1", 9}}, std::nullopt));
    loseActivePath();
    ASSERT_TRUE(waitFor([&] { return session().currentAttempt == 2; }));
    for (int i = 0; i < 50; ++i) advance(100);  // the plan of attempt 2 long over
    EXPECT_TRUE(viewer->activeSessionId());
    EXPECT_TRUE(eventsOf<viewerevent::Ended>().empty());
    for (int i = 0; i < 112; ++i) advance(100);
    EXPECT_EQ(countInLog("viewer recovery_timeout elapsedSec=16.0 app="), 1u);
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::noPath}}));
}

// In the loopback mode the replaced negotiation nominates its best path at its end: a retired
// socket that carries the active path stays open.
TEST_F(ViewerRecoveryTest, RetiredSocketOfTheActivePathStaysOpen) {
    connectAndAccept();
    sendHostInfo(hostInfo(1, {{"127.0.0.1", 9}}, std::nullopt));
    const auto oldPrimary = session().primarySocket;
    runTask(viewer->handleNetworkChanged());
    ASSERT_EQ(viewerManager()->activePathId(), "lan-v4-0");
    advance(10);
    EXPECT_FALSE(oldPrimary->isClosed());
    EXPECT_TRUE(session().retiredSockets.empty());
}

// A network change while the old path still answers: the new attempt's plan moves the session
// onto the new socket (the old path is verified and fresh, but its socket is being retired),
// and the old socket is closed after the retirement delay.
class ViewerRetirementTest : public ViewerRecoveryTest {
  protected:
    void adjust(KXViewerSessionController::Config& config,
                KXViewerSessionController::Dependencies& deps) override {
        ViewerRecoveryTest::adjust(config, deps);
        config.socketRetireDelaySeconds = 0.5;  // longer than phase A
    }
};

TEST_F(ViewerRetirementTest, NetworkChangeMovesOntoTheNewSockets) {
    connectAndAccept();
    HostEnd& lan = runOnAnsweredLanPath();
    ASSERT_EQ(viewerManager()->activePathId(), "lan-v4-0");
    const auto oldPrimary = session().primarySocket;
    runTask(viewer->handleNetworkChanged());
    ASSERT_EQ(session().currentAttempt, 2);
    lan.manager->addPath("to-viewer-2", PathKind::lan, IPFamily::ipv4, lan.socket,
                         UDPPeerAddress("127.0.0.1", viewerPort(), false), false, false);
    for (int i = 0; i < 10 && viewerManager()->activePathId() != "lan-v4-0-2"; ++i) turn({&lan});
    EXPECT_EQ(viewerManager()->activePathId(), "lan-v4-0-2");
    EXPECT_FALSE(oldPrimary->isClosed());
    advance(500);
    EXPECT_TRUE(oldPrimary->isClosed());
    EXPECT_EQ(pathIds(), (std::vector<std::string>{"lan-v4-0-2"}));
}

TEST_F(ViewerRecoveryTest, NetworkChangeDuringConnectRecoversAfterSetup) {
    startConnect();
    runTask(viewer->handleNetworkChanged());
    fromHost(host.accept(viewerIdentity.deviceId(), controlGrants, timers.nowMs()));
    ASSERT_TRUE(viewer->activeSessionId());
    EXPECT_EQ(session().currentAttempt, 2);
    std::size_t netInfos = 0;
    for (auto kind : host.openedKinds()) netInfos += kind == SealedMessage::Kind::netInfo;
    EXPECT_EQ(netInfos, 2u);
    advance(10);  // the old sockets' retirement
}

TEST_F(ViewerRecoveryTest, WatchdogTickVerdicts) {
    relayPolicy = RelayUserPolicy::directOnly;
    connectAndAccept();
    using Verdict = KXViewerSessionController::WatchdogVerdict;
    struct Row {
        std::string sessionId;
        double elapsedSec;
        Verdict verdict;
    };
    const std::string id = *viewer->activeSessionId();
    for (const Row& row : {Row{id, 0.2, Verdict::keepGoing}, Row{id, 7.2, Verdict::keepGoing},
                           Row{id, 15.9, Verdict::keepGoing}, Row{"other", 16, Verdict::stop},
                           Row{id, 16, Verdict::timedOut}}) {
        Verdict verdict{};
        runTask([](std::shared_ptr<KXViewerSessionController> viewer, Row row,
                   Verdict* out) -> Task<> {
            *out =
                co_await viewer->runRecoveryWatchdog(row.sessionId, false, row.elapsedSec, 7.2, 16);
        }(viewer, row, &verdict));
        EXPECT_EQ(verdict, row.verdict) << row.elapsedSec;
    }
    EXPECT_EQ(countInLog("viewer recovery_timeout elapsedSec=16.0 app="), 1u);
}

// The guard against a second recovery belongs to the session that runs it.
class ViewerRecoveryGuardTest : public ViewerRecoveryTest {
  protected:
    void adjust(KXViewerSessionController::Config& config,
                KXViewerSessionController::Dependencies& deps) override {
        ViewerRecoveryTest::adjust(config, deps);
        gated = std::make_shared<GatedTransport>(deps.transport);
        deps.transport = gated;
    }
    std::shared_ptr<GatedTransport> gated;
};

TEST_F(ViewerRecoveryGuardTest, AnEndedSessionsRecoveryHoldsUpNoOther) {
    connectAndAccept();
    gated->holdNextPeerSend();
    loseActivePath();  // the recovery waits in its path-lost notice
    ASSERT_EQ(gated->held(), 1u);
    runTask(viewer->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
    connectAndAccept();
    const std::string second = *viewer->activeSessionId();
    gated->holdNextPeerSend();
    loseActivePath();
    EXPECT_EQ(viewer->recoveringPathSessionIdForTesting(), second);
    EXPECT_TRUE(session().recoveryWatchdogTask);
    // The first recovery returns and leaves the second one's guard alone.
    gated->releaseOne();
    run();
    EXPECT_EQ(viewer->recoveringPathSessionIdForTesting(), second);
    loseActivePath();
    EXPECT_EQ(gated->held(), 1u);  // no second recovery beside the running one
    gated->releaseOne();
    run();
    EXPECT_FALSE(viewer->recoveringPathSessionIdForTesting());
    advance(100);  // the retirement of the recovery's old sockets
}

// A stalled path-lost notice holds the recovery only until the send deadline: then it
// re-probes and describes the new attempt, and a later loss is no longer ignored.
TEST_F(ViewerRecoveryGuardTest, AStalledNoticeHoldsTheRecoveryOnlyUntilTheSendDeadline) {
    connectAndAccept();
    gated->holdNextPeerSend();
    loseActivePath();
    ASSERT_EQ(gated->held(), 1u);
    advance(4900);
    EXPECT_EQ(session().currentAttempt, 1);
    advance(200);
    ASSERT_TRUE(waitFor([&] { return session().currentAttempt == 2; }));
    EXPECT_EQ(host.openedKinds().back(), SealedMessage::Kind::netInfo);
    gated->releaseOne();
    run();
    advance(100);  // the retirement of the recovery's old sockets
}

}  // namespace
}  // namespace kx
