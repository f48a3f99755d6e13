/*
 * Runs a path manager against peer sockets, nearly all on loopback, and checks what it sends,
 * which events it reports and what state its paths end in. The fixture drives the manager without
 * a thread: a test sends a datagram to one of the manager's sockets, calls a pass so that it is
 * read, then takes the result from the recorder or from the peer. Time limits are met by advancing
 * the manual clock and, where the health tick has to act, running a pass afterwards. Recorder,
 * clock and peers keep their contents between steps, so leftover events and packets must be taken
 * or drained before a check that counts them. The last group starts the real I/O thread instead
 * and polls for results in real time.
 */
#include "net/PathManager.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "net/tests/PathTestPeer.hpp"
#include "net/tests/TestNetworkNamespace.hpp"
#include "testsupport/TestProcess.hpp"

namespace kx {
namespace {

using test::Bytes;
using test::TestPeer;

// A viewer manager driven by hand on a manual clock; tests call pass() to let it read.
class PathManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { restart(DeviceRole::viewer); }
    void TearDown() override { manager->stop(); }

    // Replaces the manager with a fresh one in the given role. The old one is stopped first so
    // that its sockets are closed. Clock and recorder are kept: time runs on from where it was,
    // and events nobody took are still there for the next check.
    void restart(DeviceRole role) {
        if (manager) manager->stop();
        manager = PathManager::create(role, test::testKeys(), clock.clock());
        manager->startDriven(recorder.dataHandler(), recorder.eventHandler());
    }

    // One pass that handles whatever the peers have sent (it returns as soon as it was read).
    void pass(std::int32_t timeoutMs = 100) { manager->runPass(timeoutMs); }

    // A direct path on its own socket towards peer.
    std::shared_ptr<BoundUDPSocket> addDirect(const std::string& id, TestPeer& peer,
                                              bool makeActive = false, bool verified = false,
                                              PathKind kind = PathKind::direct,
                                              IPFamily family = IPFamily::ipv4) {
        // The socket is shared with the manager and returned, so that a test can send to its
        // address and later see whether the manager closed it.
        auto socket = test::loopbackSocket();
        manager->addPath(id, kind, family, socket, peer.address(), makeActive, verified);
        return socket;
    }

    // A relay path whose relay server is `relay`, bound by a reply when asked.
    std::shared_ptr<BoundUDPSocket> addRelay(const std::string& id, TestPeer& relay,
                                             std::uint64_t allocationId, bool bind,
                                             bool makeActive = false, bool standby = true) {
        auto socket = test::loopbackSocket();
        manager->addRelayPath(id, IPFamily::ipv4, socket, relay.address(), allocationId,
                              Bytes{0xAB, 0xCD}, makeActive, standby);
        // The bind request goes out from addRelayPath itself, before any pass. Receiving it here
        // also takes it off the relay's queue, so a later drain shows later packets. EXPECT is
        // used because ASSERT needs a function returning void.
        auto bindPacket = relay.receive();
        EXPECT_TRUE(bindPacket && bindPacket->as<PathPacket::RelayBind>());
        if (bind) {
            // Status 0 accepts the bind. The pass that reads it leaves a RelayBound event in the
            // recorder, which tests comparing events have to take first.
            relay.send(PathPacket::RelayBindOk{allocationId, 0, 5000}, test::addressOf(*socket));
            pass();
        }
        return socket;
    }

    // Gives nullopt for a path that is not in the table, so tests also use it to see whether a
    // path has been removed.
    std::optional<PathMetrics> metricsOf(const std::string& id) {
        for (const PathMetrics& m : manager->metrics())
            if (m.pathId == id) return m;
        return std::nullopt;
    }
    // For a path that has gone, value() throws, which fails the test instead of reading an empty
    // optional.
    PathHealthState stateOf(const std::string& id) { return metricsOf(id).value().state; }

    test::ManualClock clock;
    test::Recorder recorder;
    // Declared last so that it is destroyed first: its handlers come from the recorder and its
    // time from the clock.
    std::shared_ptr<PathManager> manager;
};

// The queries must answer "nothing" on an empty table and for an unknown id, and sending must
// report failure rather than queue the payload.
TEST_F(PathManagerTest, NewManagerHasNothingToOffer) {
    EXPECT_FALSE(manager->sendDataPayload(Bytes{1, 2, 3}));
    EXPECT_TRUE(manager->metrics().empty());
    EXPECT_FALSE(manager->bestPathId());
    EXPECT_FALSE(manager->standbyRelayPathId());
    EXPECT_FALSE(manager->hasLiveActivePath());
    EXPECT_FALSE(manager->activePathKind());
    EXPECT_FALSE(manager->lastRecvAgoMs("nope"));
    EXPECT_FALSE(manager->localPort("nope"));
}

// Adding a path as active sets its state without sending anything. Selecting it again still sends
// the nominating probe, but since the active path does not change, no event is reported.
TEST_F(PathManagerTest, AddActiveThenReselectSendsOnlyANomination) {
    TestPeer peer;
    addDirect("d", peer, true, true);
    EXPECT_EQ(stateOf("d"), PathHealthState::active);
    EXPECT_TRUE(peer.drain().empty());

    manager->selectPath("d");
    auto probe = peer.receive();
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->as<PathPacket::Probe>());
    EXPECT_TRUE(probe->as<PathPacket::Probe>()->flags.contains(PathFlags::nominate));
    EXPECT_TRUE(recorder.takeEvents().empty());
}

// A replaced direct path is not dropped at once: it drains for 2000 ms, then leaves the table and
// its socket is closed.
TEST_F(PathManagerTest, SelectingAnotherPathDrainsTheOldOneAndReportsIt) {
    TestPeer a, b;
    auto socketA = addDirect("a", a, true, true);
    auto socketB = addDirect("b", b, false, true, PathKind::lan);
    EXPECT_EQ(manager->localPort("b"), socketB->localPort()) << "the path's own socket";
    manager->selectPath("b");
    EXPECT_EQ(recorder.takeEvents(),
              test::events(PathManagerEvent::PathSelected{"b", PathKind::lan, IPFamily::ipv4, 0}));
    EXPECT_EQ(stateOf("a"), PathHealthState::draining);
    EXPECT_EQ(manager->activePathId(), "b");

    // At 1999 ms the old path is still there, and one millisecond more reaches the deadline. The
    // pass is needed after each step because removal happens in the pass, not when the clock
    // moves.
    clock.advance(1999);
    pass(0);
    EXPECT_TRUE(metricsOf("a"));
    clock.advance(1);
    pass(0);
    EXPECT_FALSE(metricsOf("a"));
    EXPECT_TRUE(socketA->isClosed()) << "a drained path's own socket is closed";
}

// Follows a session from the loss of its active path to recovery. While the session is lost,
// selecting a path sets up a wait instead of reporting PathSelected, and Recovered is reported
// once the right answer has come in on the new path.
TEST_F(PathManagerTest, PeerCloseLosesTheActivePathAndTheNextSelectionRecovers) {
    TestPeer a, b;
    auto socketA = addDirect("a", a, true, true);
    auto socketB = addDirect("b", b, false, true);
    a.send(a.close(), test::addressOf(*socketA));
    pass();
    EXPECT_EQ(recorder.takeEvents(), test::events(PathManagerEvent::Lost{"a", "peer_closed"}));
    EXPECT_EQ(stateOf("a"), PathHealthState::lost);
    // The close itself counts as something received, so the age is 0 although the path is now
    // lost.
    EXPECT_EQ(manager->lastRecvAgoMs("a"), 0);

    // Selecting is not recovering: only the peer's authenticated answer on the new path is.
    manager->selectPath("b");
    EXPECT_TRUE(recorder.takeEvents().empty());
    EXPECT_TRUE(manager->awaitsRecoveryAnswer());
    b.send(b.data({1, 2}), test::addressOf(*socketB));
    // The acknowledgement is built with the keys of another session, so it fails authentication.
    // Two datagrams are waiting, hence the two passes.
    b.send(PathAuthenticator(test::testKeys(2)).makeProbeAck(7, {}, 1), test::addressOf(*socketB));
    pass();
    pass();
    EXPECT_TRUE(recorder.takeEvents().empty()) << "data or a forged answer does not count";
    b.send(b.ack(PathFlags::nominate, 1), test::addressOf(*socketB));
    pass();
    EXPECT_EQ(recorder.takeEvents(),
              test::events(PathManagerEvent::Recovered{"b", PathKind::direct, IPFamily::ipv4}));
    EXPECT_FALSE(manager->awaitsRecoveryAnswer());
    EXPECT_EQ(stateOf("a"), PathHealthState::lost) << "a lost path is not drained";
    // With the session recovered, selection reports PathSelected again, even for a path that is
    // itself marked lost.
    manager->selectPath("a");
    EXPECT_EQ(recorder.takeEvents(), test::events(PathManagerEvent::PathSelected{
                                         "a", PathKind::direct, IPFamily::ipv4, 0}));
}

// On the host side the peer's nominating probe is what switches paths. Path b was added
// unverified, and the authenticated nomination is enough to make it active.
TEST_F(PathManagerTest, NominationFromThePeerActivatesAndIsConfirmed) {
    restart(DeviceRole::host);
    TestPeer a, b;
    addDirect("a", a, true, true);
    auto socketB = addDirect("b", b);
    b.send(b.probe(PathFlags::nominate, 777), test::addressOf(*socketB));
    pass();
    auto ack = b.receive();
    ASSERT_TRUE(ack && ack->as<PathPacket::ProbeAck>());
    EXPECT_TRUE(ack->as<PathPacket::ProbeAck>()->flags.contains(PathFlags::nominate));
    // The answer returns the sender's timestamp unchanged, 777 here, which is what lets the peer
    // work out its round trip.
    EXPECT_EQ(ack->as<PathPacket::ProbeAck>()->echoSentAt, 777u);
    EXPECT_EQ(recorder.takeEvents(), test::events(PathManagerEvent::PathSelected{
                                         "b", PathKind::direct, IPFamily::ipv4, 0}));
    EXPECT_EQ(stateOf("a"), PathHealthState::draining);

    b.send(b.probe(PathFlags::nominate), test::addressOf(*socketB));
    pass();
    EXPECT_TRUE(b.receive()) << "a further nomination is answered";
    EXPECT_TRUE(recorder.takeEvents().empty()) << "but reports nothing";
}

// The datagram limit is 1400 bytes. A data packet adds 9 bytes, which leaves 1391 for the payload;
// the relay wrapping adds 9 more, which leaves 1382.
TEST_F(PathManagerTest, DataTravelsOnTheActivePathWithinTheSizeLimits) {
    TestPeer peer, relay;
    auto socket = addDirect("d", peer, true, true);
    EXPECT_TRUE(manager->sendDataPayload(Bytes(1391, 7)));
    EXPECT_FALSE(manager->sendDataPayload(Bytes(1392, 7)));
    auto sent = peer.receive();
    ASSERT_TRUE(sent && sent->as<PathPacket::Data>());
    EXPECT_EQ(sent->as<PathPacket::Data>()->payload.size(), 1391u);
    // One payload of 1391 bytes plus 9 of header. The refused payload of 1392 bytes is not
    // counted.
    EXPECT_EQ(metricsOf("d")->bytesSent, 1400u);

    peer.send(peer.data(Bytes{9, 8, 7}), test::addressOf(*socket));
    pass();
    EXPECT_EQ(recorder.takePayloads(), std::vector<Bytes>{Bytes({9, 8, 7})});

    addRelay("r", relay, 42, true);
    manager->selectPath("r");
    // Selecting the bound relay path sends a nomination through it. It is drained so that the next
    // packet received is the data.
    relay.drain();
    EXPECT_TRUE(manager->sendDataPayload(Bytes(1382, 1)));
    EXPECT_FALSE(manager->sendDataPayload(Bytes(1383, 1)));
    auto wrapped = relay.receive();
    ASSERT_TRUE(wrapped && wrapped->as<PathPacket::RelayData>());
    EXPECT_EQ(wrapped->as<PathPacket::RelayData>()->allocationId, 42u);
    EXPECT_EQ(test::unwrapped(*wrapped).as<PathPacket::Data>()->payload.size(), 1382u);
}

// A standby relay that is left for a direct path goes back to candidate instead of draining, and
// the move opens a guard that lasts 10000 ms: still active at 9999, over one millisecond later.
TEST_F(PathManagerTest, StandbyRelayReturnsToCandidateAndOpensTheGuard) {
    TestPeer relay, peer, relay2;
    addRelay("r", relay, 5, true, true);
    addDirect("d", peer, false, true);
    manager->selectPath("d");
    EXPECT_EQ(stateOf("r"), PathHealthState::candidate);
    EXPECT_TRUE(manager->isDirectUpgradeGuardActive());
    EXPECT_EQ(manager->standbyRelayPathId(), "r");
    clock.advance(9999);
    EXPECT_TRUE(manager->isDirectUpgradeGuardActive());
    clock.advance(1);
    EXPECT_FALSE(manager->isDirectUpgradeGuardActive());

    manager->selectPath("r");
    // Left unbound on purpose: addRelay then runs no pass. The clock has moved 10 s without
    // traffic, and a pass would let the health tick judge the paths by that silence.
    addRelay("r2", relay2, 6, false);
    manager->selectPath("d");
    EXPECT_TRUE(manager->isDirectUpgradeGuardActive());
    manager->selectPath("r2");
    EXPECT_FALSE(manager->isDirectUpgradeGuardActive()) << "any relay path clears the guard";
}

// The host follows the viewer onto a relay and back. The direct path it left shares its socket
// with a LAN path; once the viewer answers again from its public address, the nomination must
// come back on that same direct path (with the sequence numbers the viewer's window expects),
// not on the LAN path that would otherwise take every datagram of the socket.
TEST_F(PathManagerTest, PathLeftForARelayStaysTheWayBack) {
    restart(DeviceRole::host);
    TestPeer viewer, relay;
    auto shared = test::loopbackSocket();
    // The LAN path is added first on the shared socket, with an address the viewer never sends
    // from. A lookup by socket alone could therefore pick it instead of the direct path.
    manager->addPath("lan", PathKind::lan, IPFamily::ipv4, shared,
                     UDPPeerAddress("10.0.9.2", 4000, false), false, false);
    manager->addPath("direct", PathKind::direct, IPFamily::ipv4, shared, viewer.address(), true,
                     true);
    addRelay("relay", relay, 7, true);
    ASSERT_TRUE(manager->isRelayBound("relay"));
    recorder.takeEvents();
    std::uint32_t lastAckSeq = 0;
    // Three answered probes move the direct path's sequence on, and the number of the last answer
    // is kept for comparison after the trip over the relay.
    for (int i = 0; i < 3; ++i) {
        viewer.send(viewer.probe(), test::addressOf(*shared));
        pass();
        auto ack = viewer.receive();
        ASSERT_TRUE(ack && ack->as<PathPacket::ProbeAck>());
        lastAckSeq = ack->as<PathPacket::ProbeAck>()->seq;
    }

    manager->selectPath("relay");
    relay.drain();
    recorder.takeEvents();
    EXPECT_EQ(stateOf("direct"), PathHealthState::candidate);
    clock.advance(2100);  // past the drain deadline, short of the relay's own silence limits
    pass(0);
    ASSERT_TRUE(metricsOf("direct")) << "the path is not drained away";
    EXPECT_EQ(stateOf("direct"), PathHealthState::candidate);
    EXPECT_FALSE(shared->isClosed());

    viewer.send(viewer.probe(PathFlags::nominate), test::addressOf(*shared));
    pass();
    auto ack = viewer.receive();
    ASSERT_TRUE(ack && ack->as<PathPacket::ProbeAck>());
    // The next number in sequence shows that the path kept its state while the relay was active. A
    // path created anew, or the LAN path, would answer from its own sequence.
    EXPECT_EQ(ack->as<PathPacket::ProbeAck>()->seq, lastAckSeq + 1)
        << "answered on the same path, in its sequence";
    EXPECT_EQ(recorder.takeEvents(), test::events(PathManagerEvent::PathSelected{
                                         "direct", PathKind::direct, IPFamily::ipv4, 0}));
    // The nomination came from an address other than the LAN path's, yet must not have moved that
    // path there.
    EXPECT_EQ(manager->remoteAddress("lan"), UDPPeerAddress("10.0.9.2", 4000, false));
}

// A way back the session does not take drains once another non-relay path carries the
// session, so repeated trips over the relay keep no old path and socket; the way back that is
// taken again is not drained.
TEST_F(PathManagerTest, WayBackNotTakenDrainsOnceTheSessionLeavesTheRelay) {
    restart(DeviceRole::host);
    TestPeer viewer, relay;
    // Both direct paths lead to the same viewer address but have sockets of their own, so each can
    // be seen to close by itself.
    auto first = addDirect("punched-1", viewer, true, true);
    addRelay("relay", relay, 7, true);
    ASSERT_TRUE(manager->isRelayBound("relay"));
    manager->selectPath("relay");
    auto second = addDirect("punched-2", viewer, false, true);
    manager->selectPath("punched-2");
    // While the relay carried the session, punched-1 was the way back. Choosing punched-2 instead
    // ends that role and starts its 2000 ms of draining.
    EXPECT_EQ(stateOf("punched-1"), PathHealthState::draining);

    // Going back to the relay does not rescue punched-1: its deadline keeps running while
    // punched-2 becomes the new way back.
    manager->selectPath("relay");
    EXPECT_EQ(stateOf("punched-2"), PathHealthState::candidate);
    clock.advance(2000);
    pass(0);
    EXPECT_FALSE(metricsOf("punched-1"));
    EXPECT_TRUE(first->isClosed());

    // Leaves punched-2 for the relay and takes it again. A drain deadline left over from the trip
    // would remove the now active path at 2000 ms.
    manager->selectPath("punched-2");
    manager->selectPath("relay");
    manager->selectPath("punched-2");
    clock.advance(2000);
    pass(0);
    EXPECT_EQ(stateOf("punched-2"), PathHealthState::active);
    EXPECT_FALSE(second->isClosed());
}

// A LAN path is a LAN path only while its peer answers from the local network (its registered
// address, or a private, link-local or loopback one): answered from elsewhere it is selected,
// ranked and reported as a direct path, and it turns back once answered from the network again.
// The peer's sources are addresses on the loopback interface of a namespace of the test's own.
TEST_F(PathManagerTest, LanPathCountsAsDirectWhileAnsweredFromOutsideItsNetwork) {
    test::TestNetworkNamespace ns{"lan"};
    if (!ns.ok()) GTEST_SKIP() << "network namespaces need root";
    struct Case {
        const char* source;
        PathKind kind;
    };
    const Case cases[] = {{"198.51.100.7", PathKind::direct},
                          {"10.0.9.3", PathKind::lan},
                          {"198.51.100.7", PathKind::direct},
                          {"127.0.0.1", PathKind::lan}};
    for (const char* ip : {"198.51.100.7", "10.0.9.3"})
        ASSERT_TRUE(ns.ip({"addr", "add", std::string(ip) + "/32", "dev", "lo"}));
    // Creates the socket while inside the namespace. A socket stays in the network namespace it
    // was created in, so it can be used from outside afterwards.
    auto bound = [&](const char* ip) {
        return ns.run([ip] {
            return std::make_shared<BoundUDPSocket>(std::nullopt, false, std::string(ip), 0);
        });
    };

    restart(DeviceRole::host);
    auto socket = bound("127.0.0.1");
    manager->addPath("lan", PathKind::lan, IPFamily::ipv4, socket,
                     UDPPeerAddress("10.0.9.2", 4000, false), false, false);
    TestPeer viewer;
    bool selected = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Only the socket is replaced. The viewer keeps its keys and its sequence numbers, so to
        // the manager this is the same peer speaking from a new address.
        viewer.socket = bound(c.source);
        viewer.send(viewer.probe(PathFlags::nominate), test::addressOf(*socket));
        pass();
        EXPECT_TRUE(viewer.receive()) << "the peer is answered where it is";
        // The first nomination selects the path and is the one whose event is compared. In later
        // rounds the path is already active, and the change of kind is read from the metrics and
        // the active path.
        if (!selected)
            EXPECT_EQ(recorder.takeEvents(), test::events(PathManagerEvent::PathSelected{
                                                 "lan", c.kind, IPFamily::ipv4, 0}));
        selected = true;
        EXPECT_EQ(metricsOf("lan")->kind, c.kind);
        EXPECT_EQ(manager->activePathKind(), c.kind);
    }
}

// Selection works before the relay server has accepted the bind, but nothing can be carried yet:
// the event is reported, no nomination goes out and data is refused.
TEST_F(PathManagerTest, UnboundRelaySelectionReportsWithoutAProbe) {
    TestPeer relay;
    addRelay("r", relay, 9, false);
    manager->selectPath("r");
    EXPECT_EQ(recorder.takeEvents(), test::events(PathManagerEvent::PathSelected{
                                         "r", PathKind::relay, IPFamily::ipv4, 0}));
    EXPECT_TRUE(relay.drain().empty());
    EXPECT_FALSE(manager->sendDataPayload(Bytes{1})) << "an unbound relay path carries no data";
}

// ---- Ranking ----

struct RankPath {
    const char* id;
    PathKind kind;
    IPFamily family;
    // Used directly only when rttMs is empty; otherwise the path is added unverified and its
    // acknowledgement verifies it.
    bool verified;
    std::optional<double> rttMs;  // measured through an acknowledgement, which also verifies
};

struct RankCase {
    const char* what;
    std::vector<RankPath> paths;
    // Time that passes between the last verification and the queries, used to test how long a
    // verification stays fresh.
    std::int64_t advanceMs;
    // Covers LAN paths as well as direct ones, so a verified LAN path can be the expected answer.
    // Whether it is set also gives the expected hasVerifiedDirectPath().
    std::optional<std::string> bestVerifiedDirect;
    std::optional<std::string> bestVerifiedLAN;
    // Unlike the verified queries, this one still names a path when none is freshly verified, and
    // then chooses by rank.
    std::optional<std::string> bestPath;
    // True when there is a LAN path whose verification is absent or stale; false when the LAN path
    // is freshly verified or there is none.
    bool unsettledLAN;
};

TEST_F(PathManagerTest, RankingTable) {
    using K = PathKind;
    using F = IPFamily;
    // Kind and family decide before round-trip time: in the first row lan wins with 30 ms over d6
    // with 5 and d4 with 1. Within one rank the lower time wins, and a path without a measurement
    // goes ahead of the measured ones, so that u beats m with its 4 ms.
    const RankCase cases[] = {
        {"kind rank: lan, direct over IPv6, direct over IPv4",
         {{"d4", K::direct, F::ipv4, true, 1},
          {"d6", K::direct, F::ipv6, true, 5},
          {"lan", K::lan, F::ipv4, true, 30}},
         0,
         "lan",
         "lan",
         "lan",
         false},
        {"IPv6 direct before IPv4 direct",
         {{"d4", K::direct, F::ipv4, true, 1}, {"d6", K::direct, F::ipv6, true, 50}},
         0,
         "d6",
         std::nullopt,
         "d6",
         false},
        {"lower round trip within one rank",
         {{"slow", K::direct, F::ipv4, true, 40}, {"fast", K::direct, F::ipv4, true, 4}},
         0,
         "fast",
         std::nullopt,
         "fast",
         false},
        {"an unmeasured path wins over measured ones of its rank",
         {{"m", K::direct, F::ipv4, true, 4}, {"u", K::direct, F::ipv4, true, std::nullopt}},
         0,
         "u",
         std::nullopt,
         "u",
         false},
        {"unverified paths are only the fallback",
         {{"lan", K::lan, F::ipv4, false, std::nullopt}, {"d", K::direct, F::ipv4, true, 9}},
         0,
         "d",
         std::nullopt,
         "d",
         true},
        {"stale verification: nothing verified, bestPath falls back by rank",
         {{"d", K::direct, F::ipv4, true, 9}, {"lan", K::lan, F::ipv4, true, 20}},
         3001,
         std::nullopt,
         std::nullopt,
         "lan",
         true},
        {"exactly 3000 ms is still fresh",
         {{"d", K::direct, F::ipv4, true, std::nullopt}},
         3000,
         "d",
         std::nullopt,
         "d",
         false},
    };
    for (const RankCase& c : cases) {
        SCOPED_TRACE(c.what);
        restart(DeviceRole::viewer);
        // Held by pointer so that the peers stay open until the queries are done, and the vector
        // can grow without moving them.
        std::vector<std::unique_ptr<TestPeer>> peers;
        for (const RankPath& p : c.paths) {
            peers.push_back(std::make_unique<TestPeer>());
            TestPeer& peer = *peers.back();
            // The family is just what the path is registered with: the socket comes from the same
            // loopback helper for IPv6 rows too.
            auto socket = addDirect(p.id, peer, false, p.verified && !p.rttMs, p.kind, p.family);
            if (p.rttMs) {
                // The clock counts milliseconds and the probe timestamp microseconds. For a round
                // trip of 4 ms at clock value 1000, the echoed time is (1000 - 4) * 1000 = 996000,
                // and the manager gets 4 back when it subtracts.
                const auto sentAt = static_cast<std::uint64_t>(
                    (static_cast<double>(clock.now()) - *p.rttMs) * 1000);
                peer.send(peer.ack({}, sentAt), test::addressOf(*socket));
                pass();
                EXPECT_DOUBLE_EQ(metricsOf(p.id)->rttMs, *p.rttMs);
            }
        }
        // No pass follows, so the paths are not ticked and the queries themselves must compare the
        // age of the verification with the clock.
        clock.advance(c.advanceMs);
        EXPECT_EQ(manager->bestVerifiedDirectPathId(), c.bestVerifiedDirect);
        EXPECT_EQ(manager->hasVerifiedDirectPath(), c.bestVerifiedDirect.has_value());
        EXPECT_EQ(manager->bestVerifiedLANPathId(), c.bestVerifiedLAN);
        EXPECT_EQ(manager->bestPathId(), c.bestPath);
        EXPECT_EQ(manager->hasUnsettledLANPath(), c.unsettledLAN);
    }
}

// The echoed time lies 5 ms ahead of the clock, which would give a round trip of -5 ms. The
// measurement is left at 0, while the authenticated answer still counts as proof that the path
// works.
TEST_F(PathManagerTest, AcknowledgementFromTheFutureGivesNoRoundTrip) {
    TestPeer peer;
    auto socket = addDirect("d", peer);
    peer.send(peer.ack({}, static_cast<std::uint64_t>(clock.now() + 5) * 1000),
              test::addressOf(*socket));
    pass();
    EXPECT_EQ(metricsOf("d")->rttMs, 0);
    EXPECT_EQ(manager->bestVerifiedDirectPathId(), "d") << "it still verifies the path";
}

// The query takes the least span in milliseconds and the least number of probes, and both must be
// met by one unbroken burst from the peer.
TEST_F(PathManagerTest, DirectUpgradeBurstNeedsSpanAndCount) {
    TestPeer relay, peer;
    addRelay("r", relay, 3, true, true);
    auto socket = addDirect("d", peer);
    const auto probeNow = [&] {
        peer.send(peer.probe(), test::addressOf(*socket));
        pass();
    };
    probeNow();
    EXPECT_TRUE(manager->hasDirectUpgradeCandidate());
    // A single probe has a span of 0 and a count of 1, so it falls short of both limits although
    // the path is already a candidate.
    EXPECT_FALSE(manager->directUpgradeCandidatePathId(1000, 2));
    clock.advance(600);
    probeNow();
    clock.advance(600);
    probeNow();
    // Probes at 0, 600 and 1200 ms: three probes over 1200 ms satisfy both limits, and no gap
    // between them exceeds 1200 ms.
    EXPECT_EQ(manager->directUpgradeCandidatePathId(1000, 2), "d");
    clock.advance(1201);
    EXPECT_FALSE(manager->directUpgradeCandidatePathId(1000, 2)) << "the burst went quiet";
    probeNow();
    // With the span limit at 0, just the count can fail. It does, because the late probe began a
    // new burst and is the first in it.
    EXPECT_FALSE(manager->directUpgradeCandidatePathId(0, 2)) << "a gap over 1200 ms restarts it";
}

// The two calls cover different sets: probeBoundPaths reaches the bound relay and live direct
// paths, while probeAllPaths reaches direct and LAN paths, lost ones included, and leaves relays
// out.
TEST_F(PathManagerTest, ProbesReachTheRightPaths) {
    TestPeer relay, lanPeer, lostPeer;
    addRelay("r", relay, 3, true);
    auto lostSocket = addDirect("gone", lostPeer, true, true);
    addDirect("lan", lanPeer, false, true, PathKind::lan);
    lostPeer.send(lostPeer.close(), test::addressOf(*lostSocket));
    pass();
    // Empties what was sent during the set-up, so that the counts below are those of the probe
    // calls.
    relay.drain();
    lostPeer.drain();

    manager->probeBoundPaths(false);
    EXPECT_EQ(lanPeer.drain().size(), 1u);
    EXPECT_TRUE(lostPeer.drain().empty()) << "lost paths are skipped";
    auto relayed = relay.drain();
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(
        test::unwrapped(relayed[0]).as<PathPacket::Probe>()->flags.contains(PathFlags::viaRelay));

    manager->probeAllPaths();
    EXPECT_EQ(lanPeer.drain().size(), 1u);
    EXPECT_EQ(lostPeer.drain().size(), 1u) << "lost direct paths are probed so they can return";
    EXPECT_TRUE(relay.drain().empty()) << "relay paths never";
}

// ---- Relay binds ----

TEST_F(PathManagerTest, RelayBindAcceptedOnceFromTheRelayServerOnly) {
    TestPeer relay, stranger;
    auto socket = addRelay("r", relay, 77, false);
    const UDPPeerAddress managerSide = test::addressOf(*socket);

    stranger.send(PathPacket::RelayBindOk{77, 0, 1}, managerSide);
    pass();
    EXPECT_FALSE(manager->isRelayBound("r")) << "a reply from elsewhere is dropped";

    relay.send(PathPacket::RelayBindOk{78, 0, 1}, managerSide);
    pass();
    EXPECT_FALSE(manager->isRelayBound("r")) << "a reply for another allocation is dropped";

    relay.send(PathPacket::RelayBindOk{77, 0, 4096}, managerSide);
    pass();
    EXPECT_TRUE(manager->isRelayBound("r"));
    // A repeated acceptance is harmless: the list below holds one RelayBound event, not two.
    relay.send(PathPacket::RelayBindOk{77, 0, 4096}, managerSide);
    pass();
    EXPECT_EQ(recorder.takeEvents(), test::events(PathManagerEvent::RelayBound{"r", 77, 4096}));
    EXPECT_EQ(manager->boundRelayPathId(77), "r");
    EXPECT_EQ(manager->relayAllocationIds(), std::set<std::uint64_t>{77});
}

// A non-zero status rejects the bind, even for a path that was already bound. The reply carries
// allocation id 0, so the path is found without it, and the event reports the path's own id, 12.
TEST_F(PathManagerTest, RelayRejectionLosesThePathOnce) {
    TestPeer relay, stranger;
    auto socket = addRelay("r", relay, 12, true, true);
    recorder.takeEvents();
    const UDPPeerAddress managerSide = test::addressOf(*socket);

    // The same rejection from another address must do nothing, or anyone able to reach the socket
    // could end the relay path.
    stranger.send(PathPacket::RelayBindOk{0, 4, 0}, managerSide);
    pass();
    EXPECT_TRUE(recorder.takeEvents().empty());

    relay.send(PathPacket::RelayBindOk{0, 4, 0}, managerSide);
    pass();
    relay.send(PathPacket::RelayBindOk{0, 4, 0}, managerSide);
    pass();
    EXPECT_EQ(recorder.takeEvents(),
              test::events(PathManagerEvent::RelayBindRejected{"r", 12, 4, true}));
    EXPECT_EQ(stateOf("r"), PathHealthState::lost);
    EXPECT_FALSE(manager->isRelayBound("r"));
    EXPECT_FALSE(manager->standbyRelayPathId());

    TestPeer peer;
    auto socketD = addDirect("d", peer, false, true);
    // The rejected relay was the active path, so the session is lost. As after a close by the
    // peer, selecting is silent and the answer to the nomination brings Recovered.
    manager->selectPath("d");
    EXPECT_TRUE(recorder.takeEvents().empty());
    peer.send(peer.ack(PathFlags::nominate, 1), test::addressOf(*socketD));
    pass();
    EXPECT_EQ(recorder.takeEvents(),
              test::events(PathManagerEvent::Recovered{"d", PathKind::direct, IPFamily::ipv4}));
}

// The first bind was already taken by addRelay, so the relay's queue stays empty until the
// interval has passed, and the request is repeated with the same token.
TEST_F(PathManagerTest, UnboundRelayIsReboundEvery350Ms) {
    TestPeer relay;
    addRelay("r", relay, 8, false);
    clock.advance(349);
    pass(0);
    EXPECT_TRUE(relay.drain().empty());
    clock.advance(1);
    pass(0);
    auto binds = relay.drain();
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].as<PathPacket::RelayBind>()->token, (Bytes{0xAB, 0xCD}));

    // A new token is sent at once, without waiting for the interval or a pass. The result is the
    // number of paths with that allocation: one for 8, none for 9.
    EXPECT_EQ(manager->updateRelayToken(8, Bytes{1, 2}), 1);
    auto rebound = relay.receive();
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->as<PathPacket::RelayBind>()->token, (Bytes{1, 2}));
    EXPECT_EQ(manager->updateRelayToken(9, Bytes{1}), 0);
}

TEST_F(PathManagerTest, RelayDataCountsOnlyFromTheRelayServer) {
    TestPeer relay, stranger;
    auto socket = addRelay("r", relay, 21, true, true);
    const UDPPeerAddress managerSide = test::addressOf(*socket);

    // Someone who learned the allocation id and the connection tag, but is not the relay.
    stranger.sendWrapped(stranger.data(Bytes{6, 6, 6}), 21, managerSide);
    pass();
    EXPECT_TRUE(recorder.takePayloads().empty());
    stranger.send(stranger.data(Bytes{6, 6}), managerSide);
    pass();
    EXPECT_TRUE(recorder.takePayloads().empty()) << "unwrapped data from elsewhere too";
    // Refused datagrams are not counted, and neither was the bind reply that came in earlier.
    EXPECT_EQ(metricsOf("r")->bytesRecv, 0u);

    relay.sendWrapped(relay.data(Bytes{1, 2, 3}), 21, managerSide);
    pass();
    EXPECT_EQ(recorder.takePayloads(), std::vector<Bytes>{Bytes({1, 2, 3})});
    // The count covers the whole datagram: 9 bytes of relay wrapping, 9 of data header and 3 of
    // payload, 21 in all.
    EXPECT_EQ(metricsOf("r")->bytesRecv, 9u + 9u + 3u);
}

TEST_F(PathManagerTest, RemovingRelayPathsClosesOnlyUnsharedSockets) {
    TestPeer relay, peer;
    auto shared = test::loopbackSocket();
    manager->addRelayPath("r1", IPFamily::ipv4, shared, relay.address(), 4, Bytes{1}, false, true);
    manager->addPath("d", PathKind::direct, IPFamily::ipv4, shared, peer.address(), false, true);
    // Uses the same allocation id as r1, so one removal takes both. Both binds go to the same
    // relay peer, so the one read in addRelay may be r1's, which makes no difference here.
    auto own = addRelay("r2", relay, 4, false);
    EXPECT_EQ(manager->removeRelayPaths(4), 2);
    // Path d still uses this socket after r1 has gone, so it has to stay open.
    EXPECT_FALSE(shared->isClosed());
    EXPECT_FALSE(own->isClosed()) << "while running, closed after the current pass";
    pass(0);
    EXPECT_TRUE(own->isClosed());

    EXPECT_EQ(manager->removePathsOnSockets({shared.get()}), 1);
    EXPECT_FALSE(shared->isClosed()) << "the caller owns these sockets";
}

// ---- Refused packets change nothing ----

struct RefusedCase {
    const char* what;
    // The datagram to send, made with the genuine peer's authenticator.
    std::function<Bytes(TestPeer&)> datagram;
    // Sends the genuine bytes from a different socket, so that the source address is the one thing
    // wrong with them.
    bool fromStranger;
};

// Each row spoils one property of a datagram and expects the same result: no payload, no event, no
// answer and no change to the path's counters, state or address.
TEST_F(PathManagerTest, RefusedPacketsHaveNoSideEffects) {
    const RefusedCase cases[] = {
        {"data with another session's tag",
         [](TestPeer&) {
             return PathPacket(PathPacket::Data{PathTagBytes(8, 0xEE), {1}}).encoded();
         },
         false},
        {"data from an address other than the path's peer",
         [](TestPeer& p) { return p.data({1}).encoded(); }, true},
        {"probe with one flipped bit in the tag",
         [](TestPeer& p) {
             Bytes bytes = p.probe().encoded();
             bytes.back() ^= 0x01;
             return bytes;
         },
         false},
        {"probe with a flipped flag bit",
         [](TestPeer& p) {
             Bytes bytes = p.probe().encoded();
             bytes[13] ^= 0x02;
             return bytes;
         },
         false},
        {"probe made with another session's key",
         [](TestPeer&) {
             // The probe is authenticated with the other session's key and then given our
             // connection tag. It therefore gets past the tag comparison and must fail on
             // authentication.
             TestPeer other(test::testKeys(9));
             PathPacket probe = other.probe();
             const SessionKeys ours = test::testKeys();
             std::get<PathPacket::Probe>(probe.value()).connTag =
                 PathTagBytes(ours.connTag.begin(), ours.connTag.end());
             return probe.encoded();
         },
         false},
        {"close with sequence number 0",
         [](TestPeer& p) {
             p.nextSeq = 0;
             return p.close().encoded();
         },
         false},
        {"undecodable datagram",
         [](TestPeer&) {
             return Bytes{0xD4, 1, 2};
         },
         false},
        {"relay bind sent to us",
         [](TestPeer&) { return PathPacket(PathPacket::RelayBind{{1}}).encoded(); }, false},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        restart(DeviceRole::host);
        TestPeer peer, stranger;
        auto socket = addDirect("d", peer, true, true);
        // Moves time on from when the path was added, so that the last-received age shows a
        // refused datagram: it must still be 700 afterwards, where an accepted one would reset it
        // to 0.
        clock.advance(700);
        const Bytes bytes = c.datagram(peer);
        (c.fromStranger ? stranger : peer).sendRaw(bytes, test::addressOf(*socket));
        pass();
        EXPECT_TRUE(recorder.takePayloads().empty());
        EXPECT_TRUE(recorder.takeEvents().empty());
        EXPECT_TRUE(peer.drain().empty()) << "no answer";
        EXPECT_TRUE(stranger.drain().empty()) << "no answer";
        EXPECT_EQ(metricsOf("d")->bytesRecv, 0u);
        EXPECT_EQ(manager->lastRecvAgoMs("d"), 700);
        EXPECT_EQ(stateOf("d"), PathHealthState::active);
        EXPECT_EQ(manager->remoteAddress("d"), peer.address());
    }
}

// The second datagram is the same byte for byte, so it authenticates correctly. Its sequence
// number has been seen already, and it must be neither answered nor counted.
TEST_F(PathManagerTest, ReplayedProbeIsAnsweredOnce) {
    restart(DeviceRole::host);
    TestPeer peer;
    auto socket = addDirect("d", peer, true, true);
    const Bytes probe = peer.probe().encoded();
    peer.sendRaw(probe, test::addressOf(*socket));
    pass();
    ASSERT_TRUE(peer.receive());
    const std::uint64_t counted = metricsOf("d")->bytesRecv;
    peer.sendRaw(probe, test::addressOf(*socket));
    pass();
    EXPECT_TRUE(peer.drain().empty());
    EXPECT_EQ(metricsOf("d")->bytesRecv, counted);
}

TEST_F(PathManagerTest, AuthenticProbeFromANewAddressMovesThePath) {
    // Has the same keys as the first peer but a socket of its own, like one peer whose address has
    // changed.
    TestPeer peer, moved(test::testKeys());
    auto socket = addDirect("d", peer, true, true);
    moved.send(moved.probe(), test::addressOf(*socket));
    pass();
    EXPECT_TRUE(moved.receive()) << "the answer goes to the new address";
    EXPECT_EQ(manager->remoteAddress("d"), moved.address());
    peer.send(peer.data({5}), test::addressOf(*socket));
    pass();
    EXPECT_TRUE(recorder.takePayloads().empty()) << "the old address no longer carries data";
}

// ---- Closed sockets ----

TEST_F(PathManagerTest, ClosedSocketIsNotPolledAndItsPathFallsSilent) {
    TestPeer peer, other;
    auto closed = addDirect("d", peer, true, false);
    addDirect("o", other);
    // Closed behind the manager's back: the path stays in the table and still points at this
    // socket.
    closed->close();
    // Were the closed descriptor polled, poll would return at once: the pass waits its
    // time-out on the open socket instead.
    const auto before = std::chrono::steady_clock::now();
    // The wait is real time, since the manual clock does not move by itself. The lower bound of
    // 140 ms leaves room for timer rounding.
    pass(150);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(140));

    // An active path that has been silent for 4500 ms is reported lost, and a closed socket does
    // not exempt it.
    clock.advance(4500);
    pass(0);
    EXPECT_TRUE(recorder.waitForEvent(
        [](const PathManagerEvent& e) { return e.as<PathManagerEvent::Lost>() != nullptr; },
        std::chrono::milliseconds(0)));
}

// With nothing left to poll, the pass must still reach the health tick. Otherwise the loss of the
// last path would never be reported.
TEST_F(PathManagerTest, OnlyClosedSocketsStillRunTheHealthTick) {
    TestPeer peer;
    auto closed = addDirect("d", peer, true, false);
    closed->close();
    clock.advance(4500);
    pass(0);
    EXPECT_EQ(recorder.takeEvents(), test::events(PathManagerEvent::Lost{"d", "timeout"}));
}

TEST_F(PathManagerTest, SuspendedSocketsAreNeitherReadNorTicked) {
    TestPeer peer;
    auto socket = addDirect("d", peer, true, false);
    manager->suspendSocket(*socket);
    peer.send(peer.data({1}), test::addressOf(*socket));
    // Longer than the 4500 ms after which an active path is lost. No event may come, because the
    // manager cannot hear the peer while the socket is lent out.
    clock.advance(5000);
    pass(0);
    EXPECT_TRUE(recorder.takePayloads().empty());
    EXPECT_TRUE(recorder.takeEvents().empty());
    manager->resumeSocket(*socket);
    pass();
    // The datagram waited in the socket's receive buffer during the suspension and is read by the
    // first pass after it.
    EXPECT_EQ(recorder.takePayloads().size(), 1u);
}

TEST_F(PathManagerTest, StopClosesEverySocketAndEmptiesTheTable) {
    TestPeer peer, relay;
    auto direct = addDirect("d", peer, true, true);
    auto relaySocket = addRelay("r", relay, 1, true);
    manager->stop();
    EXPECT_TRUE(direct->isClosed());
    EXPECT_TRUE(relaySocket->isClosed());
    EXPECT_TRUE(manager->metrics().empty());
    EXPECT_FALSE(manager->activePathId());
    EXPECT_FALSE(manager->sendDataPayload(Bytes{1}));
}

// ---- The I/O thread ----

bool eventually(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(PathManagerThread, DroppingTheLastReferenceStopsAndClosesEverything) {
    test::ManualClock clock;
    test::Recorder recorder;
    TestPeer peer;
    auto socket = test::loopbackSocket();
    // Counted beforehand so that the later checks compare with this number rather than assume that
    // no such thread exists.
    const std::size_t threadsBefore = test::threadsNamed(PathManager::kThreadName);
    {
        auto manager = PathManager::create(DeviceRole::host, test::testKeys(), clock.clock());
        manager->addPath("d", PathKind::direct, IPFamily::ipv4, socket, peer.address(), true, true);
        manager->start(recorder.dataHandler(), recorder.eventHandler());
        manager->start(recorder.dataHandler(), recorder.eventHandler());
        EXPECT_EQ(test::threadsNamed(PathManager::kThreadName), threadsBefore + 1)
            << "a second start runs no second thread";
        peer.send(peer.data({4}), test::addressOf(*socket));
        EXPECT_TRUE(eventually([&] { return recorder.payloadCount() == 1; }));
    }
    // The I/O thread may be inside a pass: the manager then ends when that pass does.
    EXPECT_TRUE(eventually([&] { return socket->isClosed(); }));
    // Waiting for the thread to end also keeps the recorder alive for as long as the thread might
    // still call its handlers.
    EXPECT_TRUE(
        eventually([&] { return test::threadsNamed(PathManager::kThreadName) == threadsBefore; }));
}

// Here stop() runs on the I/O thread itself, inside its own callback, where waiting for that
// thread to finish would never end. Afterwards the same manager must accept new paths and start
// again.
TEST(PathManagerThread, StopFromAnEventHandlerAndStartAgain) {
    test::ManualClock clock;
    TestPeer peer;
    auto socket = test::loopbackSocket();
    auto manager = PathManager::create(DeviceRole::host, test::testKeys(), clock.clock());
    manager->addPath("d", PathKind::direct, IPFamily::ipv4, socket, peer.address(), true, true);
    std::atomic<bool> stopped{false};
    // A shared pointer captured in the handler would make the manager own itself through its own
    // callback and keep it from being destroyed.
    std::weak_ptr<PathManager> weak = manager;
    manager->start([](Bytes) {},
                   [&](const PathManagerEvent&) {
                       if (auto m = weak.lock()) m->stop();
                       // Set after stop() has returned, so once the test thread sees it, the
                       // socket must already be closed. It is atomic because the two threads share
                       // it.
                       stopped = true;
                   });
    peer.send(peer.close(), test::addressOf(*socket));
    ASSERT_TRUE(eventually([&] { return stopped.load(); }));
    EXPECT_TRUE(socket->isClosed());

    test::Recorder recorder;
    // The first socket was closed by the stop and its path is gone, so the second run needs a new
    // socket and a new path.
    auto second = test::loopbackSocket();
    manager->addPath("e", PathKind::direct, IPFamily::ipv4, second, peer.address(), true, true);
    manager->start(recorder.dataHandler(), recorder.eventHandler());
    peer.send(peer.data({1}), test::addressOf(*second));
    EXPECT_TRUE(eventually([&] { return recorder.payloadCount() == 1; }))
        << "start after stop runs a new I/O thread";
    manager->stop();
}

// Once suspendSocket returns, the I/O thread no longer reads the socket, and the caller can
// receive from it without competing for datagrams.
TEST(PathManagerThread, SuspendWaitsForTheRunningPassToLetGo) {
    test::ManualClock clock;
    test::Recorder recorder;
    TestPeer peer;
    auto socket = test::loopbackSocket();
    auto manager = PathManager::create(DeviceRole::host, test::testKeys(), clock.clock());
    manager->addPath("d", PathKind::direct, IPFamily::ipv4, socket, peer.address(), true, true);
    manager->start(recorder.dataHandler(), recorder.eventHandler());
    manager->suspendSocket(*socket);
    // The socket is ours now: what arrives stays in it for the borrower.
    peer.send(peer.data({1}), test::addressOf(*socket));
    EXPECT_TRUE(socket->waitReadable(2000));
    // Takes the first datagram as the borrower. If the manager had read it, or it were still
    // queued at the resume, payload 1 would show up in the recorder beside payload 2.
    EXPECT_TRUE(socket->receive(2048));
    manager->resumeSocket(*socket);
    peer.send(peer.data({2}), test::addressOf(*socket));
    EXPECT_TRUE(eventually([&] { return recorder.payloadCount() == 1; }));
    EXPECT_EQ(recorder.takePayloads(), std::vector<Bytes>{Bytes{2}});
    manager->stop();
}

}  // namespace
}  // namespace kx
