// The viewer's relay allocations on manual timers (renewal or new allocation, the release of a
// replaced one, retries of unanswered and unsent requests) and the relay decision of a
// negotiation end to end with the test relay.

#include "KXSession/tests/ViewerPathTestSupport.hpp"
#include "tools/relay/TestRelay.hpp"

namespace kx {
namespace {

using Controller = KXViewerSessionController;

TEST(ViewerRelayTimingTest, RenewalDelaysAndReplyWaits) {
    struct Row {
        std::int64_t ttl;
        Controller::RelayRenewTiming timing;
    };
    for (const Row& row :
         {Row{5000, {5000, 4000}}, Row{4000000, {3600000, 2880000}}, Row{1800, {2000, 1440}},
          Row{1000, {2000, 200}}, Row{-5000, {2000, 200}}, Row{2000, {2000, 1600}}})
        EXPECT_EQ(Controller::relayRenewTiming(1'000'000 + row.ttl, 1'000'000), row.timing)
            << row.ttl;
    EXPECT_EQ(Controller::relayRenewTiming(std::numeric_limits<std::int64_t>::max(),
                                           std::numeric_limits<std::int64_t>::min()),
              (Controller::RelayRenewTiming{3600000, 2880000}));
    for (auto [ttl, wait] : {std::pair{2000, 1000}, {20000, 3000}, {60000, 5000}, {600000, 5000}})
        EXPECT_EQ(Controller::relayRenewReplyWaitMs(ttl), wait) << ttl;
}

class ViewerRelayTest : public ViewerPathTest {
  protected:
    void SetUp() override {
        ViewerPathTest::SetUp();
        runTask([](std::shared_ptr<InMemorySignalingBus> b, RelayEndpoint endpoint) -> Task<> {
            co_await b->configureRelay(endpoint, std::vector<std::uint8_t>(32, 7), 60,
                                       std::nullopt);
        }(bus, RelayEndpoint{"127.0.0.1", 9, IPFamily::ipv4}));
    }
    // Renewals reach the server only while this is true.
    void answerRenewals(bool answer) {
        runTask([](std::shared_ptr<InMemorySignalingBus> b, bool answer) -> Task<> {
            co_await b->setRelayRequestInterceptor(
                [answer](const std::string&, const RelayRequestBody& request) {
                    return answer || !request.renewAllocationId;
                });
        }(bus, answer));
    }
    void request(const std::string& reason) {
        runTask(viewer->requestRelay(*viewer->activeSessionId(), reason, std::nullopt));
    }
    std::set<std::uint64_t> allocations() { return viewerManager()->relayAllocationIds(); }
};

TEST_F(ViewerRelayTest, RenewalKeepsTheAllocationAndANewOneReplacesItOnce) {
    connectAndAccept();
    request("test");
    EXPECT_EQ(session().activeRelayAllocationId, 101u);
    EXPECT_FALSE(session().relayRequested);
    EXPECT_EQ(allocations(), std::set<std::uint64_t>{101});
    EXPECT_EQ(session().lastScheduledRelayRenewDelayMs, 48000);  // a 60 s token
    EXPECT_EQ(viewer->activeRelayAllocationId(), 101u);
    EXPECT_EQ(viewer->registeredRelayAllocationIds(), std::set<std::uint64_t>{101});
    EXPECT_EQ(viewer->scheduledRelayRenewalIds(), std::set<std::uint64_t>{101});
    EXPECT_EQ(viewer->lastScheduledRelayRenewDelayMs(), 48000);
    EXPECT_EQ(viewer->relayRenewalSuccessCount(), 0);
    EXPECT_GT(viewer->registeredPathCount(), 0);
    // Renewed in time: same allocation, same paths, a new expiry.
    advance(48000);
    EXPECT_EQ(session().relayRenewalSuccessCount, 1);
    EXPECT_EQ(viewer->relayRenewalSuccessCount(), 1);
    EXPECT_EQ(allocations(), std::set<std::uint64_t>{101});
    EXPECT_EQ(countInLog("viewer relay_renew_ok alloc=101 paths=1 renewals=1"), 1u);
    // A renewal left unanswered: after the reply wait a new allocation replaces it.
    answerRenewals(false);
    advance(48000);
    EXPECT_EQ(countInLog("viewer relay_renew_request alloc=101"), 2u);
    advance(4999);
    EXPECT_EQ(countInLog("viewer relay_renew_timeout"), 0u);
    advance(1);
    EXPECT_EQ(countInLog("viewer relay_renew_timeout alloc=101 fallback=fresh_alloc"), 1u);
    EXPECT_EQ(countInLog("reason=renew_timeout_fallback"), 1u);
    EXPECT_EQ(session().activeRelayAllocationId, 102u);
    EXPECT_EQ(session().replacedRelayAllocationIds, std::set<std::uint64_t>{101});
    // The new one binds: the old one goes, released once even when it reports again.
    const std::string id = *viewer->activeSessionId();
    runTask(viewer->handlePathManagerEvent(id, PathManagerEvent::RelayBound{"relay-102", 102, 5}));
    runTask(viewer->handlePathManagerEvent(id, PathManagerEvent::RelayBound{"relay-101", 101, 5}));
    run();
    EXPECT_EQ(allocations(), std::set<std::uint64_t>{102});
    EXPECT_EQ(busRecords().releasedRelayAllocationIds, std::vector<std::uint64_t>{101});
    EXPECT_EQ(countInLog("viewer relay_replaced_released oldAlloc=101 newAlloc=102 removedPaths=1"),
              1u);
    EXPECT_EQ(busRecords().freshRelayAllocationCount, 2);
}

// A renewal whose expiry does not move forward would be renewed again at once: it is not
// counted, and a fresh allocation replaces it.
TEST_F(ViewerRelayTest, AStalledRenewalIsReplacedByAFreshAllocation) {
    connectAndAccept();
    request("test");
    ASSERT_EQ(session().activeRelayAllocationId, 101u);
    runTask(
        viewer->handleRelayGranted(RelayGrantedBody{*viewer->activeSessionId(),
                                                    101,
                                                    {RelayEndpoint{"127.0.0.1", 9, IPFamily::ipv4}},
                                                    "AAAA",
                                                    session().activeRelayExpiresAtMs,
                                                    1000,
                                                    std::nullopt}));
    EXPECT_EQ(countInLog("viewer relay_renew_stalled alloc=101"), 1u);
    EXPECT_EQ(countInLog("reason=renew_stalled_fallback"), 1u);
    EXPECT_EQ(session().relayRenewalSuccessCount, 0);
    EXPECT_EQ(session().activeRelayAllocationId, 102u);
    EXPECT_EQ(busRecords().freshRelayAllocationCount, 2);
}

// The server's endpoint list is capped to its first eight entries, as the host takes them.
TEST_F(ViewerRelayTest, AGrantKeepsTheFirstEightEndpoints) {
    connectAndAccept();
    std::vector<RelayEndpoint> endpoints;
    for (std::uint16_t port = 1; port <= 10; ++port)
        endpoints.push_back(RelayEndpoint{"127.0.0.1", port, IPFamily::ipv4});
    runTask(viewer->handleRelayGranted(RelayGrantedBody{*viewer->activeSessionId(), 77, endpoints,
                                                        "AAAA", timers.nowMs() + 60000, 1000,
                                                        std::nullopt}));
    EXPECT_EQ(countInLog("viewer relay_endpoints_capped alloc=77 dropped=2"), 1u);
    std::vector<std::string> relayPaths;
    for (const std::string& id : pathIds())
        if (id.starts_with("relay-77-")) relayPaths.push_back(id);
    EXPECT_EQ(relayPaths.size(), 8u);
    EXPECT_EQ(relayPaths.back(), "relay-77-7");
}

TEST_F(ViewerRelayTest, UnsentRequestsRetryWithACappedReason) {
    connectAndAccept();
    runTask([](std::shared_ptr<LoopbackSignalingTransport> t) -> Task<> {
        co_await t->setSimulatedOffline(true);
    }(transport));
    request("hot_standby");
    for (int i = 0; i < 5; ++i) advance(2000);
    for (const char* reason :
         {"reason=hot_standby app=", "reason=retry_hot_standby app=",
          "reason=retry_retry_hot_standby app=", "reason=retry_retry_hot_standby retries=3 app=",
          "reason=retry_retry_hot_standby retries=5 app="})
        EXPECT_EQ(countInLog(reason), 1u) << reason;
    EXPECT_EQ(countInLog("retry_retry_retry_"), 0u);
    EXPECT_FALSE(session().relayRequested);
    // Back online: the next retry goes through and the grant ends the retries.
    runTask([](std::shared_ptr<LoopbackSignalingTransport> t) -> Task<> {
        co_await t->setSimulatedOffline(false);
    }(transport));
    advance(2000);
    EXPECT_EQ(session().activeRelayAllocationId, 101u);
    advance(20000);
    EXPECT_EQ(countInLog("viewer relay_request session="), 7u);
}

TEST_F(ViewerRelayTest, UnansweredRequestIsAskedAgain) {
    connectAndAccept();
    runTask([](std::shared_ptr<InMemorySignalingBus> b) -> Task<> {
        co_await b->setRelayRequestInterceptor(
            [](const std::string&, const RelayRequestBody&) { return false; });
    }(bus));
    request("phase_c_auto");
    EXPECT_TRUE(session().relayRequested);
    request("recovery_midpoint");  // one outstanding: nothing sent
    EXPECT_EQ(countInLog("viewer relay_request session="), 1u);
    advance(9999);
    EXPECT_EQ(countInLog("viewer relay_request session="), 1u);
    advance(1);
    EXPECT_EQ(countInLog("reason=retry_phase_c_auto app="), 1u);
    EXPECT_TRUE(session().relayRequested);
}

TEST_F(ViewerRelayTest, BindRejectionsAskAgainWithBackOff) {
    connectAndAccept();
    request("test");
    const std::string id = *viewer->activeSessionId();
    std::vector<std::int64_t> gaps;
    for (int round = 0; round < 6; ++round) {
        const std::uint64_t alloc = *session().activeRelayAllocationId;
        viewer->injectPathEventForTesting("relay-" + std::to_string(alloc), alloc, 7, false);
        EXPECT_FALSE(session().activeRelayAllocationId);
        run();
        std::int64_t waited = 0;
        while (!session().activeRelayAllocationId && waited < 60000) {
            advance(500);
            waited += 500;
        }
        gaps.push_back(waited);
    }
    // The first rejection asks again at once.
    EXPECT_EQ(gaps, (std::vector<std::int64_t>{0, 2000, 4000, 8000, 16000, 30000}));
    EXPECT_EQ(countInLog("reason=standby_bind_rejected_status_7 app="), 6u);
    EXPECT_EQ(busRecords().releasedRelayAllocationIds,
              (std::vector<std::uint64_t>{101, 102, 103, 104, 105, 106}));
}

TEST_F(ViewerRelayTest, GrantWhileDirectOnlyIsReleasedNotUsed) {
    relayPolicy = RelayUserPolicy::directOnly;
    connectAndAccept();
    request("test");
    EXPECT_FALSE(session().activeRelayAllocationId);
    EXPECT_TRUE(allocations().empty());
    EXPECT_EQ(busRecords().releasedRelayAllocationIds, std::vector<std::uint64_t>{101});
    EXPECT_EQ(countInLog("viewer relay_grant_ignored alloc=101 reason=direct_only"), 1u);
}

// A grant whose work waits while its session ends and the next one starts.
class ViewerRelayGrantTest : public ViewerRelayTest {
  protected:
    void adjust(Controller::Config& config, Controller::Dependencies& deps) override {
        ViewerRelayTest::adjust(config, deps);
        gated = std::make_shared<GatedTransport>(deps.transport);
        deps.transport = gated;
    }
    std::shared_ptr<GatedTransport> gated;
};

TEST_F(ViewerRelayGrantTest, GrantOfAnEndedSessionLandsInNoOther) {
    connectAndAccept();
    const std::string first = *viewer->activeSessionId();
    gated->holdNextTimeQuery();  // the grant waits in its renewal schedule
    spawnCatching(
        *executor,
        viewer->handleRelayGranted(RelayGrantedBody{first,
                                                    77,
                                                    {RelayEndpoint{"127.0.0.1", 9, IPFamily::ipv4}},
                                                    "AAAA",
                                                    timers.nowMs() + 60000,
                                                    1000,
                                                    std::nullopt}),
        "test grant");
    run();
    ASSERT_EQ(gated->held(), 1u);
    runTask(viewer->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
    connectAndAccept();
    gated->releaseOne();
    run();
    EXPECT_TRUE(viewer->registeredRelayAllocationIds().empty());
    EXPECT_FALSE(viewer->activeRelayAllocationId());
    EXPECT_TRUE(viewer->scheduledRelayRenewalIds().empty());
}

// The relay decision of a negotiation with a real relay: asked, approved, granted, bound and
// selected.
class ViewerRelayDecisionTest : public ViewerOpenPathTest {
  protected:
    void SetUp() override {
        ViewerOpenPathTest::SetUp();
        relay = std::make_unique<test::TestRelay>(
            test::TestRelay::Options{.key = key, .clock = timers.wallClock(1'000'000)});
        runTask([](std::shared_ptr<InMemorySignalingBus> b, RelayEndpoint endpoint,
                   std::vector<std::uint8_t> key) -> Task<> {
            co_await b->configureRelay(endpoint, key, std::nullopt, std::nullopt);
        }(bus, relay->endpoint(), key));
    }
    void TearDown() override {
        relay.reset();
        ViewerOpenPathTest::TearDown();
    }
    // Runs out phase A with a host that never answers.
    void toRelayPhase() {
        connectAndAccept();
        sendHostInfo(hostInfo(1, {{"127.0.0.1", 9}}, std::nullopt));
        for (int i = 0; i < 140 && eventsOf<viewerevent::RelayDecisionNeeded>().empty(); ++i)
            turn({});
    }
    // The user allows the relay and the session runs on it.
    void onTheRelay() {
        toRelayPhase();
        viewer->respondToRelayDecision(true);
        run();
        ASSERT_TRUE(relay->waitFor([](const auto& stats) { return stats.bindsAccepted == 1; }));
        for (int i = 0; i < 50 && eventsOf<viewerevent::PathSelected>().empty(); ++i) turn({});
        ASSERT_EQ(viewerManager()->activePathId(), "relay-101");
    }
    std::vector<std::uint8_t> key = std::vector<std::uint8_t>(32, 3);
    std::unique_ptr<test::TestRelay> relay;
};

TEST_F(ViewerRelayDecisionTest, ApprovedRelayIsGrantedBoundAndSelected) {
    toRelayPhase();
    ASSERT_EQ(eventsOf<viewerevent::RelayDecisionNeeded>(),
              (std::vector<viewerevent::RelayDecisionNeeded>{{25.0, std::nullopt}}));
    viewer->respondToRelayDecision(true);
    run();
    EXPECT_EQ(countInLog("reason=phase_c_approved app="), 1u);
    ASSERT_EQ(session().activeRelayAllocationId, 101u);
    ASSERT_TRUE(relay->waitFor([](const auto& stats) { return stats.bindsAccepted == 1; }));
    for (int i = 0; i < 50 && eventsOf<viewerevent::PathSelected>().empty(); ++i) turn({});
    ASSERT_EQ(eventsOf<viewerevent::PathSelected>().size(), 1u);
    EXPECT_EQ(eventsOf<viewerevent::PathSelected>()[0].kind, PathKind::relay);
    EXPECT_EQ(viewerManager()->activePathId(), "relay-101");
    EXPECT_EQ(countInLog("viewer relay_bound id=relay-101 alloc=101"), 1u);
}

TEST_F(ViewerRelayDecisionTest, RefusedRelayEndsWithNoPath) {
    toRelayPhase();
    viewer->respondToRelayDecision(false);
    run();
    EXPECT_EQ(eventsOf<viewerevent::Ended>(),
              (std::vector<viewerevent::Ended>{{SessionEndReason::noPath}}));
    EXPECT_EQ(busRecords().relayRequestCount, 0);
}

// A new plan while the question waits: the old question is answered as superseded and only the
// new negotiation acts on the user's answer.
TEST_F(ViewerRelayDecisionTest, ReplacedQuestionIsResumedAndAnswersOnce) {
    toRelayPhase();
    sendHostInfo(hostInfo(1, {{"127.0.0.1", 9}}, std::nullopt));
    for (int i = 0; i < 140 && eventsOf<viewerevent::RelayDecisionNeeded>().size() < 2; ++i)
        turn({});
    ASSERT_EQ(eventsOf<viewerevent::RelayDecisionNeeded>().size(), 2u);
    viewer->respondToRelayDecision(true);
    run();
    viewer->respondToRelayDecision(true);  // nobody asks any more
    run();
    EXPECT_EQ(busRecords().relayRequestCount, 1);
    EXPECT_TRUE(viewer->activeSessionId());
}

// On the relay the upgrade loop runs; a direct candidate that answers only every 2 s never
// becomes steady, and after 10 s of quick probing the loop falls back to its interval.
TEST_F(ViewerRelayDecisionTest, UpgradeLoopStopsWarmingUpAfterTenSeconds) {
    ASSERT_NO_FATAL_FAILURE(onTheRelay());
    EXPECT_EQ(countInLog("viewer direct_upgrade_loop_started probeIntervalMs=2500 "
                         "firstPhaseBSec=30 app="),
              1u);
    HostEnd& lan = addHostEnd();
    sendHostInfo(hostInfo(1, {{"127.0.0.1", lan.port()}}, std::nullopt));
    const std::string id = *viewer->activeSessionId();
    auto tick = [&] {
        std::optional<std::optional<std::int64_t>> next;
        runTask([](std::shared_ptr<KXViewerSessionController> v, std::string id, std::int64_t start,
                   std::optional<std::optional<std::int64_t>>* out) -> Task<> {
            *out = co_await v->runDirectUpgradeProbe(id, start);
        }(viewer, id, timers.nowMs(), &next));
        return next.value_or(std::nullopt);
    };
    std::vector<std::int64_t> delays;
    for (int second = 0; second <= 10; second += 2) {
        lan.manager->runPass(2);
        viewerManager()->runPass(2);
        run();
        delays.push_back(tick().value_or(-1));
        advance(2000);
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{250, 250, 250, 250, 250, 2500}));
    EXPECT_EQ(viewerManager()->activePathId(), "relay-101");
}

// On the relay a direct candidate that starts answering again (its drop lifted) is nominated
// about a second after its first answer: the loop notices the answer to its own probe within a
// warming tick instead of at its next tick, when that answer would be too old to count.
TEST_F(ViewerRelayDecisionTest, UpgradeLoopNominatesAboutASecondAfterTheFirstAnswer) {
    ASSERT_NO_FATAL_FAILURE(onTheRelay());
    HostEnd& lan = addHostEnd();
    sendHostInfo(hostInfo(1, {{"127.0.0.1", lan.port()}}, std::nullopt));

    // The candidate's peer is cut off for a while: what reaches it is dropped unanswered.
    for (int i = 0; i < 250; ++i) {
        bool failed = false;
        while (lan.socket->tryReceive(2048, failed)) {
        }
        turn({});
    }
    ASSERT_EQ(viewerManager()->activePathId(), "relay-101");

    std::optional<std::int64_t> firstAnswerAt;
    for (int i = 0; i < 600 && viewerManager()->activePathId() == "relay-101"; ++i) {
        turn({&lan});
        if (!firstAnswerAt && !lan.manager->metrics().empty() &&
            lan.manager->metrics().front().bytesRecv > 0)
            firstAnswerAt = timers.nowMs();
    }
    ASSERT_TRUE(firstAnswerAt);
    ASSERT_NE(viewerManager()->activePathId(), "relay-101");
    EXPECT_EQ(viewerManager()->activePathKind(), PathKind::lan);
    const std::int64_t afterFirstAnswer = timers.nowMs() - *firstAnswerAt;
    EXPECT_GE(afterFirstAnswer, 1000) << "a steady run of answers spans a second";
    EXPECT_LE(afterFirstAnswer, 1600);
}

}  // namespace
}  // namespace kx
