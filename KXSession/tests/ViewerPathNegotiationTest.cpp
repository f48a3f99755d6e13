// The viewer's path plan and negotiation against host-role path managers on loopback sockets:
// what the viewer probes they answer, so its candidate paths become verified exactly as they
// would with a real host. Both managers are driven by the test on the manual clock.

#include <atomic>
#include <chrono>
#include <thread>

#include "KXSession/tests/ViewerPathTestSupport.hpp"
#include "protocol/PeerListCaps.hpp"

namespace kx {
namespace {

TEST_F(ViewerPathTest, VerifiedLanPathIsNominatedDuringPhaseA) {
    connectAndAccept();
    HostEnd& lan = addHostEnd();
    sendHostInfo(hostInfo(1, {{"127.0.0.1", lan.port()}}, std::nullopt));
    const auto kinds = host.openedKinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), SealedMessage::Kind::punchPlan), kinds.end());
    EXPECT_EQ(pathIds(), std::vector<std::string>{"lan-v4-0"});
    for (int i = 0; i < 10 && eventsOf<viewerevent::PathSelected>().empty(); ++i) turn({&lan});
    ASSERT_EQ(eventsOf<viewerevent::PathSelected>().size(), 1u);
    EXPECT_EQ(eventsOf<viewerevent::PathSelected>()[0].kind, PathKind::lan);
    EXPECT_EQ(viewerManager()->activePathId(), "lan-v4-0");
    EXPECT_EQ(session().lastPathKind, PathKind::lan);
    EXPECT_EQ(countInLog("viewer execute_path_plan attempt=1 hostLanCount=1 hostNat=unknown "
                         "localNat=easy phaseB=none hardSide=- relay=never app="),
              1u);
    EXPECT_EQ(countInLog("viewer path_switch event=selected from=unknown to=lan id=lan-v4-0 "
                         "family=ipv4 rtt="),
              1u);
}

// What the host hands over is capped: its first eight LAN entries, the punch-ready notices
// of the four latest attempts; the rest is dropped and logged.
TEST_F(ViewerPathTest, TheHostsListsAreCappedToTheirFirstOrLatestEntries) {
    connectAndAccept();
    std::vector<HostPort> lan;
    for (std::uint16_t port = 1; port <= 10; ++port) lan.push_back({"127.0.0.1", port});
    sendHostInfo(hostInfo(1, lan, std::nullopt));
    ASSERT_TRUE(session().hostNetInfo);
    EXPECT_EQ(session().hostNetInfo->lan,
              std::vector<HostPort>(lan.begin(), lan.begin() + maxPeerLanEntries));
    EXPECT_EQ(countInLog("viewer peer_net_info_capped field=lan dropped=2"), 1u);
    EXPECT_EQ(countInLog("viewer execute_path_plan attempt=1 hostLanCount=8 "), 1u);

    for (std::int64_t attempt = 1; attempt <= 6; ++attempt)
        fromHost(host.sealed(
            SealedMessage::punchReady(PunchReadyBody{attempt, 1, std::nullopt, std::nullopt})));
    std::vector<std::int64_t> kept;
    for (const auto& [attempt, body] : session().punchReadyByAttempt) kept.push_back(attempt);
    EXPECT_EQ(kept, (std::vector<std::int64_t>{3, 4, 5, 6}));
    EXPECT_EQ(countInLog("viewer punch_ready_dropped attempt=1"), 1u);
    EXPECT_EQ(countInLog("viewer punch_ready_dropped attempt=2"), 1u);
}

struct GraceCase {
    const char* name;
    std::optional<std::int64_t> lanAnswersAfterMs;  // after the direct path is verified
    const char* selected;
};

class ViewerLanGraceTest : public ViewerPathTest,
                           public ::testing::WithParamInterface<GraceCase> {};

// A verified direct path waits 100 ms for an unsettled local-network path to answer.
TEST_P(ViewerLanGraceTest, DirectPathWaitsForTheLocalNetwork) {
    const GraceCase& c = GetParam();
    connectAndAccept();
    HostEnd& lan = addHostEnd();
    HostEnd& direct = addHostEnd();
    sendHostInfo(hostInfo(1, {{"127.0.0.1", lan.port()}}, HostPort{"127.0.0.1", direct.port()}));
    EXPECT_EQ(pathIds(), (std::vector<std::string>{"direct-v4", "lan-v4-0"}));
    std::optional<std::int64_t> directVerifiedAt, selectedAt;
    for (int i = 0; i < 40 && !selectedAt; ++i) {
        const std::int64_t now = timers.nowMs();
        std::vector<HostEnd*> answering{&direct};
        if (directVerifiedAt && c.lanAnswersAfterMs &&
            now - *directVerifiedAt >= *c.lanAnswersAfterMs)
            answering.push_back(&lan);
        for (HostEnd* end : answering) end->manager->runPass(2);
        viewerManager()->runPass(2);
        run();
        if (!directVerifiedAt && viewerManager()->bestVerifiedDirectPathId())
            directVerifiedAt = now;
        advance(12);
        if (!eventsOf<viewerevent::PathSelected>().empty()) selectedAt = timers.nowMs();
    }
    ASSERT_TRUE(directVerifiedAt && selectedAt);
    EXPECT_EQ(viewerManager()->activePathId(), c.selected);
    if (!c.lanAnswersAfterMs) {
        EXPECT_GE(*selectedAt - *directVerifiedAt, 100);
        EXPECT_LE(*selectedAt - *directVerifiedAt, 100 + 3 * 12);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewerLanGraceTest,
                         ::testing::Values(GraceCase{"lanSilent", std::nullopt, "direct-v4"},
                                           GraceCase{"lanWithin100ms", 40, "lan-v4-0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerPathTest, CandidateIdsCarryTheAttemptAndSkipTheActivePath) {
    connectAndAccept();
    HostEnd& lan = addHostEnd();
    // The primary equal to a LAN endpoint gives no direct path; from attempt 2 ids end in it.
    sendHostInfo(hostInfo(2, {{"127.0.0.1", lan.port()}, {"127.0.0.1", 9}},
                          HostPort{"127.0.0.1", lan.port()}));
    EXPECT_EQ(pathIds(), (std::vector<std::string>{"lan-v4-0-2", "lan-v4-1-2"}));
    for (int i = 0; i < 10 && eventsOf<viewerevent::PathSelected>().empty(); ++i) turn({&lan});
    ASSERT_EQ(viewerManager()->activePathId(), "lan-v4-0-2");
    // The same description again: the active path keeps its verified state.
    sendHostInfo(hostInfo(2, {{"127.0.0.1", lan.port()}}, HostPort{"127.0.0.1", 7}));
    EXPECT_EQ(viewerManager()->bestVerifiedLANPathId(), "lan-v4-0-2");
    EXPECT_EQ(pathIds(), (std::vector<std::string>{"direct-v4-2", "lan-v4-0-2", "lan-v4-1-2"}));
}

TEST_F(ViewerOpenPathTest, RelayNowIsAskedOnceBeforeTheNegotiation) {
    swallowRelayRequests();
    relayPolicy = RelayUserPolicy::automatic;
    preferRelayFirst = true;
    connectAndAccept();
    // A host that never answers: phase A runs out and the relay phase follows.
    sendHostInfo(hostInfo(1, {{"127.0.0.1", 9}}, std::nullopt));
    EXPECT_EQ(countInLog("reason=plan_now app="), 1u);
    EXPECT_TRUE(session().relayRequested);
    ASSERT_TRUE(session().pathTask);
    EXPECT_EQ(*relayRequests, 1);
    for (int i = 0; i < 150; ++i) turn({});
    EXPECT_EQ(countInLog("viewer relay_request session="), 1u);
    EXPECT_EQ(*relayRequests, 1);
}

// A new plan for the session cancels the negotiation it replaces, and with it that
// negotiation's parallel hard-side run.
TEST_F(ViewerOpenPathTest, SupersededNegotiationStopsItsParallelPunch) {
    auto started = std::make_shared<std::atomic<int>>(0);
    auto cancelled = std::make_shared<std::atomic<int>>(0);
    punchRuns.hardSide = [started, cancelled](const std::optional<std::string>&, std::int64_t,
                                              const UDPPeerAddress&, double, const SessionKeys&,
                                              const HolePunchEngine::ShouldCancel& shouldCancel,
                                              const std::function<void(std::int64_t)>& ready)
        -> std::optional<HolePunchEngine::SingleSideHitResult> {
        started->fetch_add(1);
        ready(256);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (shouldCancel()) {
                cancelled->fetch_add(1);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::nullopt;
    };
    connectAndAccept();
    session().localNetInfo.mapping.kind = NatMappingKind::hard;
    NetInfoBody info = hostInfo(1, {}, HostPort{"127.0.0.1", 9});
    info.mapping.kind = NatMappingKind::easy;
    sendHostInfo(info);
    ASSERT_TRUE(waitFor([&] { return started->load() == 1; }));
    EXPECT_EQ(countInLog("viewer phaseB_parallel_start attempt=1 strategy=birthday "
                         "hardSide=viewer app="),
              1u);
    EXPECT_TRUE(waitFor([&] {
        return countInLog(
                   "viewer punch_ready_sent attempt=1 strategy=birthday "
                   "openedSockets=256/256 parallel=true app=") == 1;
    }));
    sendHostInfo(info);
    ASSERT_TRUE(waitFor([&] { return started->load() == 2; }));
    EXPECT_TRUE(waitFor([&] { return cancelled->load() == 1; }));
    runTask(viewer->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
    EXPECT_TRUE(waitFor([&] { return cancelled->load() == 2; }));
    workers.drain();
    run();
}

// The easy side borrows the session's primary socket; the session ending meanwhile stops the
// run through its cancel callback but leaves the socket open until the run has returned.
TEST_F(ViewerOpenPathTest, SocketLentToTheEasySideClosesOnlyAfterTheRun) {
    struct Seen {
        std::atomic<bool> running{false};
        std::atomic<bool> closedUnderTheRun{false};
        std::atomic<bool> returned{false};
        std::atomic<bool> mayReturn{false};
        std::atomic<std::size_t> candidates{0};
    };
    auto seen = std::make_shared<Seen>();
    punchRuns.easySide = [seen](PunchSocketLender&, const std::shared_ptr<BoundUDPSocket>& socket,
                                const std::vector<HostPort>& candidates, std::int64_t,
                                const SessionKeys&,
                                const HolePunchEngine::ShouldCancel& shouldCancel,
                                double) -> std::optional<HolePunchEngine::SingleSideHitResult> {
        seen->candidates = candidates.size();
        seen->running = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!shouldCancel() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The run's last wait slice still reads the socket: it returns only once the test has
        // looked at the socket after the session's end.
        const auto slice = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!seen->mayReturn && std::chrono::steady_clock::now() < slice)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        seen->closedUnderTheRun = socket->isClosed();
        seen->returned = true;
        return std::nullopt;
    };
    connectAndAccept();
    const auto primary = session().primarySocket;
    session().localNetInfo.mapping.kind = NatMappingKind::easy;
    NetInfoBody info = hostInfo(1, {}, HostPort{"127.0.0.1", 9});
    info.mapping.kind = NatMappingKind::hard;
    PunchReadyBody ready;
    ready.attempt = 1;
    ready.sockets = 256;
    fromHost(host.sealed(SealedMessage::punchReady(ready)));
    sendHostInfo(info);
    for (int i = 0; i < 140 && !seen->running; ++i) turn({});
    ASSERT_TRUE(waitFor([&] { return seen->running.load(); }));
    EXPECT_EQ(seen->candidates, 4096u);
    runTask(viewer->disconnect(SessionEndReason::viewerClosed, true, true, std::nullopt));
    EXPECT_FALSE(primary->isClosed());
    seen->mayReturn = true;
    ASSERT_TRUE(waitFor([&] { return seen->returned.load() && primary->isClosed(); }));
    EXPECT_FALSE(seen->closedUnderTheRun);
    workers.drain();
    run();
}

}  // namespace
}  // namespace kx
