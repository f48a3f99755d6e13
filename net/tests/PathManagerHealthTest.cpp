// The health tick of the active path on a manual clock: keepalives, degradation, loss and the
// viewer's failover to a standby relay.

#include <gtest/gtest.h>

#include "net/PathManager.hpp"
#include "net/tests/PathTestPeer.hpp"

namespace kx {
namespace {

using test::Bytes;
using test::TestPeer;

// Cannot be mistaken for a real time, since run() advances the clock before it notes anything and
// the earliest time is 50.
constexpr std::int64_t kNever = -1;

// When (ms after the active path last heard something) each event first appears.
struct Timeline {
    std::int64_t degraded = kNever;
    std::int64_t lost = kNever;
    std::int64_t failover = kNever;
};

// Drives a manager by hand: time passes only when a test advances the manual clock, and work
// happens only in runPass, while the datagrams travel over real loopback sockets. Exact times can
// therefore be expected without waiting for them.
class HealthFixture {
  public:
    explicit HealthFixture(DeviceRole role)
        : manager(PathManager::create(role, test::testKeys(), clock.clock())) {
        manager->startDriven(recorder.dataHandler(), recorder.eventHandler());
    }
    // Stops the manager while the recorder, whose handlers it was given, still exists.
    ~HealthFixture() { manager->stop(); }

    // Each path gets its own socket, returned so that a test can send to its address. All direct
    // paths added here share one remote peer.
    std::shared_ptr<BoundUDPSocket> addDirect(const std::string& id, bool makeActive) {
        auto socket = test::loopbackSocket();
        manager->addPath(id, PathKind::direct, IPFamily::ipv4, socket, peer.address(), makeActive,
                         true);
        return socket;
    }
    // Adds a relay path and has the fake relay confirm the allocation at once; the pass that
    // follows takes in the reply. The clock stands still meanwhile, so binding uses up none of the
    // silence being measured.
    std::shared_ptr<BoundUDPSocket> addBoundRelay(const std::string& id, std::uint64_t allocation,
                                                  bool makeActive) {
        auto socket = test::loopbackSocket();
        manager->addRelayPath(id, IPFamily::ipv4, socket, relay.address(), allocation, Bytes{1},
                              makeActive, true);
        relay.send(PathPacket::RelayBindOk{allocation, 0, 100}, test::addressOf(*socket));
        manager->runPass(100);
        return socket;
    }

    // Moves the clock in 50 ms steps up to untilMs, one pass per step, noting the first
    // appearance of each event (degraded and lost: of the watched path) relative to the start.
    Timeline run(std::int64_t untilMs, const std::string& watched = "active") {
        Timeline seen;
        const std::int64_t start = clock.now();
        // Times are multiples of 50, so a limit of 2500 ms shows up on the fiftieth pass.
        // Successive runs continue on the same clock, but each measures from its own start.
        while (clock.now() - start < untilMs) {
            clock.advance(50);
            manager->runPass(0);
            const std::int64_t at = clock.now() - start;
            for (const PathManagerEvent& e : recorder.takeEvents()) {
                // Taking events empties the recorder, so they are kept here across runs for the
                // tests that compare the whole list.
                events.push_back(e);
                const auto* degraded = e.as<PathManagerEvent::Degraded>();
                if (degraded && degraded->pathId == watched && seen.degraded == kNever)
                    seen.degraded = at;
                const auto* lost = e.as<PathManagerEvent::Lost>();
                if (lost && lost->pathId == watched && seen.lost == kNever) seen.lost = at;
                // Not tied to the watched path: a failover by any path is noted.
                if (e.as<PathManagerEvent::StandbyFailover>() && seen.failover == kNever)
                    seen.failover = at;
            }
        }
        return seen;
    }

    // The clock and the recorder must stay ahead of the manager: it is built from the clock, and
    // members are destroyed in reverse order, so both outlive it.
    test::ManualClock clock;
    test::Recorder recorder;
    TestPeer peer;
    TestPeer relay;
    std::shared_ptr<PathManager> manager;
    std::vector<PathManagerEvent> events;
};

struct HealthCase {
    const char* what;
    DeviceRole role;
    bool activeIsRelay;
    bool confirmed;  // the peer has sent data on the active path
    bool standbyRelay;
    Timeline expected;
};

class PathHealth : public ::testing::TestWithParam<HealthCase> {};

TEST_P(PathHealth, Timeline) {
    const HealthCase& c = GetParam();
    HealthFixture f(c.role);
    std::shared_ptr<BoundUDPSocket> active;
    if (c.activeIsRelay) {
        active = f.addBoundRelay("active", 1, true);
    } else {
        active = f.addDirect("active", true);
    }
    if (c.standbyRelay) f.addBoundRelay("standby", 2, false);
    // Discards the events of the setup, such as the relay's bind, so that the timeline starts
    // empty.
    f.recorder.takeEvents();
    // One data packet from the peer confirms the path. On a relay it has to arrive wrapped for
    // allocation 1, the active path's. The clock does not move, so the silence still starts at
    // zero.
    if (c.confirmed) {
        if (c.activeIsRelay)
            f.relay.sendWrapped(f.peer.data(Bytes{1}), 1, test::addressOf(*active));
        else
            f.peer.send(f.peer.data(Bytes{1}), test::addressOf(*active));
        f.manager->runPass(100);
    }

    // Runs past the latest expected loss, at 12000 ms, so that an event expected never to come has
    // had its time.
    const Timeline seen = f.run(13'000);
    EXPECT_EQ(seen.degraded, c.expected.degraded);
    EXPECT_EQ(seen.lost, c.expected.lost);
    EXPECT_EQ(seen.failover, c.expected.failover);
    // The age stays as it was at the loss: a path lost at 4500 still reports 4500 here, although
    // the clock has gone on to 13000.
    if (seen.lost != kNever) EXPECT_EQ(f.manager->lastRecvAgoMs("active"), seen.lost);
}

// The expected times are degraded, lost and failover. Degradation comes at 2500 ms in each case
// without a failover. Loss comes at 10000 on a confirmed path, at 4500 on an unconfirmed direct
// one and at 12000 on an unconfirmed relay. The failover needs a viewer, a confirmed path and a
// standby relay, and then takes the place of the degradation at 2500. Tests are named by index
// because the descriptions contain spaces and commas.
INSTANTIATE_TEST_SUITE_P(
    ActivePath, PathHealth,
    ::testing::Values(
        HealthCase{"viewer, direct, unconfirmed",
                   DeviceRole::viewer,
                   false,
                   false,
                   false,
                   {2500, 4500, kNever}},
        HealthCase{"viewer, direct, confirmed",
                   DeviceRole::viewer,
                   false,
                   true,
                   false,
                   {2500, 10000, kNever}},
        HealthCase{"viewer, relay, unconfirmed",
                   DeviceRole::viewer,
                   true,
                   false,
                   false,
                   {2500, 12000, kNever}},
        HealthCase{"viewer, relay, confirmed",
                   DeviceRole::viewer,
                   true,
                   true,
                   false,
                   {2500, 10000, kNever}},
        HealthCase{
            "host, direct, confirmed", DeviceRole::host, false, true, false, {2500, 10000, kNever}},
        HealthCase{"viewer, confirmed direct fails over to the standby relay",
                   DeviceRole::viewer,
                   false,
                   true,
                   true,
                   {kNever, kNever, 2500}},
        HealthCase{"viewer, unconfirmed direct outside the guard does not fail over",
                   DeviceRole::viewer,
                   false,
                   false,
                   true,
                   {2500, 4500, kNever}},
        HealthCase{"the host never fails over by itself",
                   DeviceRole::host,
                   false,
                   true,
                   true,
                   {2500, 10000, kNever}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(PathHealthFailover, MovesToTheRelayAndNominatesIt) {
    HealthFixture f(DeviceRole::viewer);
    auto direct = f.addDirect("direct", true);
    f.addBoundRelay("relay", 2, false);
    f.peer.send(f.peer.data(Bytes{1}), test::addressOf(*direct));
    f.manager->runPass(100);
    f.recorder.takeEvents();
    // Clears the bind requests, so that what is read from the relay later was sent during the run.
    f.relay.drain();

    f.run(2500);
    // The whole list is compared, so this also shows that no Degraded event precedes the failover.
    // The last two values are the silence in milliseconds and whether it was a guard rollback.
    EXPECT_EQ(f.events, test::events(PathManagerEvent::StandbyFailover{
                            "direct", "relay", IPFamily::ipv4, 2500, false}));
    EXPECT_EQ(f.manager->activePathId(), "relay");
    EXPECT_EQ(f.manager->lastRecvAgoMs("direct"), 2500);
    bool nominated = false;
    // Packets for the peer arrive at the relay wrapped, so the probe has to be unwrapped first. It
    // must carry both flags; a nomination without viaRelay would not count.
    for (const PathPacket& p : f.relay.drain()) {
        const PathPacket inner = test::unwrapped(p);
        if (const auto* probe = inner.as<PathPacket::Probe>())
            nominated =
                nominated || probe->flags.contains(PathFlags::nominate | PathFlags::viaRelay);
    }
    EXPECT_TRUE(nominated);
}

// The relay has not heard from the peer yet: until the peer answers on it, the session is not
// known to be reachable again.
TEST(PathHealthFailover, TheRelayAwaitsThePeersAnswer) {
    HealthFixture f(DeviceRole::viewer);
    auto direct = f.addDirect("direct", true);
    auto relaySocket = f.addBoundRelay("relay", 2, false);
    f.peer.send(f.peer.data(Bytes{1}), test::addressOf(*direct));
    f.manager->runPass(100);
    f.recorder.takeEvents();
    ASSERT_FALSE(f.manager->awaitsRecoveryAnswer());

    f.run(2500);
    ASSERT_EQ(f.manager->activePathId(), "relay");
    EXPECT_TRUE(f.manager->awaitsRecoveryAnswer());
    // Sent through allocation 2, the standby relay's. Data shows that the peer can be heard, but
    // not that it has answered the nomination, so the wait goes on.
    f.relay.sendWrapped(f.peer.data(Bytes{2}), 2, test::addressOf(*relaySocket));
    f.manager->runPass(100);
    EXPECT_TRUE(f.manager->awaitsRecoveryAnswer()) << "data is no answer";
    // The acknowledgement of the nomination ends the wait. No Recovered event follows, unlike
    // after a reported loss.
    f.relay.sendWrapped(f.peer.ack(PathFlags::nominate | PathFlags::viaRelay, 1), 2,
                        test::addressOf(*relaySocket));
    f.manager->runPass(100);
    EXPECT_FALSE(f.manager->awaitsRecoveryAnswer());
    EXPECT_TRUE(f.recorder.takeEvents().empty()) << "the failover was reported already";
}

TEST(PathHealthFailover, InsideTheGuardWindowRollsBackAt2000MsWithoutConfirmation) {
    HealthFixture f(DeviceRole::viewer);
    // The relay is active first, so selecting the direct path is a return from it, which opens the
    // guard window. Within it 2000 ms of silence are enough and no data from the peer is needed;
    // outside it an unconfirmed direct path does not fail over at all.
    f.addBoundRelay("relay", 2, true);
    f.addDirect("direct", false);
    f.manager->selectPath("direct");
    f.recorder.takeEvents();

    f.run(2000);
    EXPECT_EQ(f.events, test::events(PathManagerEvent::StandbyFailover{
                            "direct", "relay", IPFamily::ipv4, 2000, true}));
}

// After a loss, a failover of the path selected since is no recovery: the session is recovered
// only once the peer answers on the relay.
TEST(PathHealthFailover, WhileRecoveringWaitsForThePeersAnswerOnTheRelay) {
    HealthFixture f(DeviceRole::viewer);
    f.addDirect("direct", true);
    // The direct path was never confirmed, so 4500 ms is just enough to lose it. No relay exists
    // yet, so there is nothing to fail over to.
    f.run(4500);
    ASSERT_TRUE(f.manager->awaitsRecoveryAnswer());  // degraded, then lost
    auto relaySocket = f.addBoundRelay("relay", 2, false);
    auto second = f.addDirect("second", false);
    f.manager->selectPath("second");
    f.peer.send(f.peer.data(Bytes{1}), test::addressOf(*second));  // confirms, recovers nothing
    f.manager->runPass(100);
    f.recorder.takeEvents();  // the relay's bind
    // Drops the Degraded and Lost events of the first run, so that the list shows only what the
    // failover adds.
    f.events.clear();
    // The second path is confirmed, so it fails over after 2500 ms, but without an event: the
    // session is still recovering, and a failover report would announce a recovery that the peer
    // has not answered for.
    f.run(2500);
    EXPECT_EQ(f.manager->activePathId(), "relay");
    EXPECT_TRUE(f.events.empty());
    EXPECT_TRUE(f.manager->awaitsRecoveryAnswer());
    f.relay.sendWrapped(f.peer.ack(PathFlags::nominate | PathFlags::viaRelay, 1), 2,
                        test::addressOf(*relaySocket));
    f.manager->runPass(100);
    // Now the recovery is reported, once, and it names the relay and not the path that was
    // selected in between.
    EXPECT_EQ(f.recorder.takeEvents(),
              test::events(PathManagerEvent::Recovered{"relay", PathKind::relay, IPFamily::ipv4}));
}

TEST(PathHealthKeepalive, QuietActivePathIsProbedAfter900MsWithoutSends) {
    HealthFixture f(DeviceRole::host);
    auto direct = f.addDirect("direct", true);
    // The two runs add up: at 850 ms nothing has been sent, and the step to 900 ms brings exactly
    // one probe.
    f.run(850);
    EXPECT_TRUE(f.peer.drain().empty());
    f.run(50);
    EXPECT_EQ(f.peer.drain().size(), 1u);
}

TEST(PathHealthKeepalive, StandbyRelayIsReboundEvery16Seconds) {
    HealthFixture f(DeviceRole::host);
    auto direct = f.addDirect("direct", true);
    f.addBoundRelay("standby", 2, false);
    f.relay.drain();
    // Reading drains the relay, so each call counts only the binds since the previous one.
    const auto binds = [&] {
        int n = 0;
        for (const PathPacket& p : f.relay.drain()) n += p.as<PathPacket::RelayBind>() ? 1 : 0;
        return n;
    };
    // One step short of 16 seconds there is no bind, and the next step brings it. The following 16
    // seconds bring one more, so the interval is counted again from each bind. The direct path
    // stays silent throughout, which does not stop this.
    f.run(15'950);
    EXPECT_EQ(binds(), 0);
    f.run(50);
    EXPECT_EQ(binds(), 1);
    f.run(16'000);
    EXPECT_EQ(binds(), 1);
}

TEST(PathHealthLoss, FurtherSilenceReportsNothingAndAProbeRevivesANonActivePath) {
    HealthFixture f(DeviceRole::viewer);
    auto direct = f.addDirect("direct", true);
    f.run(4500);
    // Six more seconds of silence add no event: the loss is reported once, not on every tick.
    f.run(6000);
    EXPECT_EQ(f.events, test::events(PathManagerEvent::Degraded{"direct"},
                                     PathManagerEvent::Lost{"direct", "timeout"}));

    TestPeer other;
    auto second = test::loopbackSocket();
    f.manager->addPath("second", PathKind::direct, IPFamily::ipv4, second, other.address(), false,
                       true);
    f.manager->selectPath("second");
    // The session was lost, so the first probe heard on the newly selected path is reported as its
    // recovery.
    other.send(other.probe(), test::addressOf(*second));
    f.manager->runPass(100);
    EXPECT_EQ(f.recorder.takeEvents(), test::events(PathManagerEvent::Recovered{
                                           "second", PathKind::direct, IPFamily::ipv4}));
    // The old path is no longer active, so hearing from it makes it only a candidate again; it
    // does not take the session back.
    f.peer.send(f.peer.probe(), test::addressOf(*direct));
    f.manager->runPass(100);
    for (const PathMetrics& m : f.manager->metrics())
        if (m.pathId == "direct") EXPECT_EQ(m.state, PathHealthState::candidate);
}

TEST(PathHealthLoss, DegradedActivePathRecoversOnData) {
    HealthFixture f(DeviceRole::host);
    auto direct = f.addDirect("direct", true);
    // Long enough to degrade the path but not to lose it, so a single data packet is enough to
    // make it active again. It is the only path, hence the first in the metrics.
    f.run(2500);
    f.peer.send(f.peer.data(Bytes{1}), test::addressOf(*direct));
    f.manager->runPass(100);
    EXPECT_EQ(f.manager->metrics().front().state, PathHealthState::active);
}

}  // namespace
}  // namespace kx
