/*
 * Feeds relay grants and usage reports to a host controller and checks the relay paths, allocation
 * state and log lines that follow, with relay servers running inside the test. The grants go in as
 * server envelopes. Binds, nominations and media then travel through real sockets, so the tests
 * turn both path managers by hand until a condition holds. The relay and the minted tokens share
 * one key, and the host and the viewer's manager share one set of session keys. Delays such as the
 * fallback check run on the manual timers, which do not move while the sockets are being driven.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "KXSession/tests/HostControllerFixture.hpp"
#include "crypto/RelayToken.hpp"
#include "protocol/Base64URL.hpp"
#include "tools/relay/TestRelay.hpp"

namespace kx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The expiry goes into minted tokens as whole Unix seconds from the real clock, so it does not
// follow the manual timers. The expiresAt of a grant is a separate, fixed millisecond value that
// the log checks can spell out.
std::uint32_t inAnHour() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count() +
        3600);
}

// Adds a relay and a hand-driven viewer end to the host fixture. The host's side of an allocation
// comes from grant() and send(), the viewer's from startViewerRelay(), and driveUntil() moves
// both.
class HostRelayTest : public HostPathTest {
  public:
    // The manager's callbacks capture this and write viewerReceived_ and viewerBound_. Both are
    // declared after the manager and so are destroyed before it, which is why it has to be stopped
    // here first.
    ~HostRelayTest() override {
        if (viewerManager_) viewerManager_->stop();
    }

    // The device written into the token follows the role: the host's own id for the host, Alice's
    // for the viewer. Session, byte limit (1 << 20, which is 1048576) and key are the same for
    // both, so the two tokens name the same allocation from its two ends.
    std::string token(std::uint64_t allocationId, RelayRole role = RelayRole::host) const {
        const std::string device = role == RelayRole::host ? hostIdentity_.deviceId() : alice_.id();
        return Base64URL::encode(
            RelayToken::mint(allocationId, role, device, sid(1), inAnHour(), 1 << 20, key_));
    }
    // Carries the host's token for this allocation. Without a rate limit the field stays absent,
    // which is a statement of its own: a new allocation without a limit clears the stored one.
    RelayGrantedBody grant(std::uint64_t allocationId, std::vector<RelayEndpoint> endpoints,
                           std::optional<std::uint64_t> rateLimitBps = std::nullopt) const {
        return {sid(1), allocationId, std::move(endpoints), token(allocationId), 1'700'000'360'000,
                1 << 20, rateLimitBps};
    }
    // Takes the body the way a server message arrives and runs the executor at once, so that
    // whatever needs neither a timer nor an answer from a relay is visible when this returns.
    void send(WSMessageBody body) {
        host_->receiveEnvelope(WSEnvelope{1, "r-1", std::nullopt, 0, std::move(body)});
        executor_->runReady();
    }
    PathManager& hostManager() const { return *host_->activeSessionForTesting()->pathManager; }
    // The ids keep the order of the manager's metrics, and several tests compare the whole list
    // with it.
    std::vector<std::string> relayPathIds() const {
        std::vector<std::string> ids;
        for (const auto& m : hostManager().metrics())
            if (m.kind == PathKind::relay) ids.push_back(m.pathId);
        return ids;
    }
    // Counts lines instead of asking whether one exists, so a test can tell a repeated message
    // from the first one. A line counts once even if the text occurs in it twice.
    std::size_t linesWith(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& line : systemLog_.lines()) n += line.find(text) != std::string::npos;
        return n;
    }
    // Drives both path managers (and the host's inbox) until the condition holds.
    bool driveUntil(const std::function<bool()>& condition) {
        // The deadline is on the real clock because the packets travel through real sockets. The
        // condition is looked at after a round of passes, so even a condition that already holds
        // costs one round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // hostManager() dereferences the active session, and the fallback fixture drives from
            // here before its session is installed.
            if (host_->activeSessionForTesting()) hostManager().runPass(5);
            if (viewerManager_) viewerManager_->runPass(5);
            executor_->runReady();
            if (condition()) return true;
        }
        return false;
    }

    // The viewer's end of the allocation: its own path manager with a relay path.
    void startViewerRelay(std::uint64_t allocationId) {
        // The viewer's manager gets the keys of the host's session in the viewer role. It is
        // started in driven mode, so its passes come from driveUntil().
        viewerManager_ = PathManager::create(DeviceRole::viewer, keys_, systemSteadyClock());
        viewerManager_->startDriven(
            [this](std::vector<std::uint8_t> bytes) { viewerReceived_.push_back(bytes); },
            [this](const PathManagerEvent& event) {
                if (event.as<PathManagerEvent::RelayBound>()) viewerBound_ = true;
            });
        // The path takes the raw token bytes, while a grant carries them as Base64URL text, hence
        // the decoding.
        viewerManager_->addRelayPath(
            "relay-v", IPFamily::ipv4,
            std::make_shared<BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"), 0),
            relay_.address(), allocationId,
            Base64URL::decode(token(allocationId, RelayRole::viewer)), false, true);
    }

    // Has to stay above relay_, whose initializer reads it: members are initialized in the order
    // of their declaration.
    Bytes key_ = Bytes(32, 0x3C);
    TestRelay relay_{{.key = key_}};
    std::shared_ptr<PathManager> viewerManager_;
    std::vector<Bytes> viewerReceived_;
    bool viewerBound_ = false;
};

TEST_F(HostRelayTest, AGrantBindsAndTheViewersNominationCarriesDataAcrossTheRelay) {
    start();
    send(grant(77, {relay_.endpoint()}));
    EXPECT_TRUE(systemLog_.contains(
        "host relay_granted alloc=77 endpoints=1 byteLimit=1048576 expiresAt=1700000360000"));
    EXPECT_EQ(relayPathIds(), std::vector<std::string>{"relay-77"});
    EXPECT_EQ(host_->activeSessionForTesting()->activeRelayAllocationId, 77u);
    // The path exists as soon as the grant is handled, but bound means that the relay has
    // answered, so this part has to be driven.
    ASSERT_TRUE(driveUntil([&] { return systemLog_.contains("host relay_bound id=relay-77"); }));
    EXPECT_TRUE(systemLog_.contains("host relay_bound id=relay-77 alloc=77 remaining=1048576"));

    startViewerRelay(77);
    ASSERT_TRUE(driveUntil([&] { return viewerBound_; }));
    // The viewer makes the choice. The host reports PathSelected once the nomination has reached
    // it through the relay.
    viewerManager_->selectPath("relay-v");
    ASSERT_TRUE(driveUntil([&] { return !eventsOf<hostevent::PathSelected>().empty(); }));
    EXPECT_EQ(eventsOf<hostevent::PathSelected>()[0].kind, PathKind::relay);
    EXPECT_TRUE(systemLog_.contains(
        "host path_switch event=selected from=unknown to=relay id=relay-77 family=ipv4"));
    EXPECT_EQ(host_->activeSessionForTesting()->lastPathKind, PathKind::relay);

    const Bytes media{1, 2, 3, 4, 5};
    ASSERT_TRUE(hostManager().sendDataPayload(media));
    ASSERT_TRUE(driveUntil([&] { return !viewerReceived_.empty(); }));
    EXPECT_EQ(viewerReceived_[0], media);
    // The relay's own counter shows that the payload went through it and did not take a direct way
    // between the two managers.
    EXPECT_GE(relay_.stats().allocations.at(77).fromHost.packets, 1u);
    // The token is a credential: it is never written down.
    for (const auto& line : systemLog_.lines())
        EXPECT_EQ(line.find(token(77)), std::string::npos) << line;
}

TEST_F(HostRelayTest, TheTestingQueriesReadTheActiveSessionOrGiveEmptyValues) {
    // With a host but no session, the queries give zero, nothing or an empty set, so a caller need
    // not check for a session first.
    makeHost();
    EXPECT_EQ(host_->retiredSocketCountForTesting(), 0u);
    EXPECT_EQ(host_->activeRelayAllocationIdForTesting(), std::nullopt);
    EXPECT_TRUE(host_->pathManagerRelayAllocationIdsForTesting().empty());
    EXPECT_EQ(host_->pathCountForTesting(), 0u);
    EXPECT_EQ(host_->currentVideoSenderLimitsForTesting(), VideoEncodingLimits{});
    EXPECT_EQ(runToEnd(*executor_, host_->collectVideoBytesSentForTesting()), 0u);

    pair(alice_);
    connect(alice_, sid(1));
    // The accept gives the viewer its session keys, so it has to be taken before a sealed
    // description can be made.
    keys_ = alice_.takeAccept(*transport_);
    sealed(SealedMessage::netInfo(description(1, 9)));
    // The description may already have added direct paths, so the count after the grant is
    // compared with this one: a single endpoint adds exactly one.
    const std::size_t before = host_->pathCountForTesting();
    EXPECT_EQ(before, hostManager().metrics().size());
    send(grant(77, {relay_.endpoint()}));
    EXPECT_EQ(host_->activeRelayAllocationIdForTesting(), 77u);
    EXPECT_EQ(host_->pathManagerRelayAllocationIdsForTesting(), std::set<std::uint64_t>{77});
    EXPECT_EQ(host_->pathCountForTesting(), before + 1);
    auto engine = engines_->latest(DeviceRole::host);
    EXPECT_EQ(host_->currentVideoSenderLimitsForTesting(), engine->currentVideoEncodingLimits());
    WebRTCEngineStats stats;
    stats.videoBytesSent = 4321;
    engine->scriptStats(stats);
    EXPECT_EQ(runToEnd(*executor_, host_->collectVideoBytesSentForTesting()), 4321u);
    // A newer description retires the old sockets until the retirement delay has passed.
    sealed(SealedMessage::netInfo(description(2, 9)));
    EXPECT_EQ(host_->retiredSocketCountForTesting(),
              host_->activeSessionForTesting()->retiredSockets.size());
    EXPECT_GE(host_->retiredSocketCountForTesting(), 1u);
}

TEST_F(HostRelayTest, ARenewalOnlyRenewsAndANewAllocationReplacesTheOld) {
    start();
    // Two endpoints give numbered ids, relay-77-0 and relay-77-1. A grant with a single endpoint
    // gives the plain relay-77.
    send(grant(77, {relay_.endpoint(), relay_.endpoint()}, 800'000));
    EXPECT_EQ(relayPathIds(), (std::vector<std::string>{"relay-77-0", "relay-77-1"}));
    // A renewal must reuse the sockets of the existing paths. Opening new ones would raise this
    // count.
    const std::size_t fds = countEntries("/proc/self/fd");
    send(grant(77, {relay_.endpoint(), relay_.endpoint()}, 800'000));
    EXPECT_EQ(linesWith("host relay_granted"), 1u);
    EXPECT_TRUE(systemLog_.contains("host relay_renew_ok alloc=77 paths=2 "
                                    "expiresAt=1700000360000 rateLimitBps=800000"));
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);
    EXPECT_EQ(relayPathIds().size(), 2u);

    // A grant while the path is lost restarts the watchdog.
    host_->postPathEvent(sid(1), PathManagerEvent::Lost{"relay-77-0", "timeout"});
    executor_->runReady();
    send(grant(78, {relay_.endpoint()}));
    EXPECT_TRUE(systemLog_.contains("host lost_watchdog_armed reason=relay_granted"));
    const auto* session = host_->activeSessionForTesting();
    EXPECT_EQ(session->activeRelayAllocationId, 78u);
    EXPECT_EQ(session->replacedRelayAllocationIds, std::set<std::uint64_t>{77});
    EXPECT_FALSE(session->serverRelayRateLimitBps);  // an absent limit clears the stored one

    // A late grant of the replaced allocation only hands its paths the new token.
    send(grant(77, {relay_.endpoint(), relay_.endpoint()}, 1));
    EXPECT_EQ(linesWith("host relay_renew_ok alloc=77 paths=2"), 2u);
    EXPECT_EQ(session->activeRelayAllocationId, 78u);
    EXPECT_FALSE(session->serverRelayRateLimitBps);
    // Once the relays answer, the paths of 77 go (as replaced or as a stale binding).
    ASSERT_TRUE(driveUntil([&] { return relayPathIds() == std::vector<std::string>{"relay-78"}; }));
    EXPECT_TRUE(session->replacedRelayAllocationIds.empty());
}

TEST_F(HostRelayTest, ARejectedBindClearsTheAllocation) {
    start();
    // Has to be set before the grant, since the host starts binding as soon as it has the path.
    relay_.rejectBinds(TestRelay::statusBadToken);
    send(grant(78, {relay_.endpoint()}));
    ASSERT_TRUE(driveUntil([&] { return systemLog_.contains("host relay_rejected_removed"); }));
    EXPECT_TRUE(systemLog_.contains("host relay_bind_rejected id=relay-78 alloc=78 status=1 "
                                    "wasActive=false"));
    EXPECT_TRUE(systemLog_.contains("host relay_rejected_removed alloc=78 removedPaths=1"));
    EXPECT_FALSE(host_->activeSessionForTesting()->activeRelayAllocationId);
    EXPECT_TRUE(relayPathIds().empty());
}

TEST_F(HostRelayTest, GrantsThatDoNotFitAreIgnoredAndLongListsCapped) {
    start();
    RelayGrantedBody other = grant(70, {relay_.endpoint()});
    other.sessionId = sid(2);
    RelayGrantedBody empty = grant(71, {});
    // This token is valid apart from the added padding character, so the missing path can be put
    // down to the text form alone.
    RelayGrantedBody padded = grant(72, {relay_.endpoint()});
    padded.token += "=";
    for (const auto& body : {other, empty, padded}) send(body);
    EXPECT_TRUE(relayPathIds().empty());
    EXPECT_FALSE(host_->activeSessionForTesting()->activeRelayAllocationId);
    EXPECT_FALSE(systemLog_.contains("host relay_"));

    // The viewer got the same list and keeps the same first eight.
    send(grant(73, std::vector<RelayEndpoint>(10, relay_.endpoint())));
    EXPECT_TRUE(systemLog_.contains("host relay_endpoints_capped alloc=73 dropped=2"));
    EXPECT_TRUE(systemLog_.contains("host relay_granted alloc=73 endpoints=8"));
    const auto ids = relayPathIds();
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "relay-73-7"), 1);
}

TEST_F(HostRelayTest, UsageReportsChangeOnlyTheActiveAllocationsLimit) {
    start();
    send(grant(77, {relay_.endpoint()}));
    // The rows run in order on one session and build on each other. The first limit is logged, the
    // same value again is not, nor is one for allocation 78 or a report without a limit, and
    // 600000 is a change again.
    struct Row {
        std::uint64_t allocationId;
        std::optional<std::uint64_t> limit;
        bool logged;
    } rows[] = {
        {77, 500'000, true}, {77, 500'000, false}, {78, 900'000, false},
        {77, std::nullopt, false}, {77, 600'000, true},
    };
    for (const Row& row : rows) {
        const std::size_t before = linesWith("host relay_rate_limit_updated");
        send(RelayUsageBody{row.allocationId, 1, 2, 123, row.limit});
        EXPECT_EQ(linesWith("host relay_rate_limit_updated"), before + (row.logged ? 1 : 0));
    }
    EXPECT_TRUE(systemLog_.contains(
        "host relay_rate_limit_updated alloc=77 rateLimitBps=500000 remaining=123 path=unknown"));
    EXPECT_EQ(host_->activeSessionForTesting()->serverRelayRateLimitBps, 600'000u);
}

// The session's sockets bound to an interface, relays off this machine's local literals.
class HostRelayFallbackTest : public HostRelayTest {
  public:
    void SetUp() override {
        try {
            // Binding to an interface can need a privilege the test run lacks. Trying it once
            // turns that into a skip, and the probe socket closes at the end of the block.
            BoundUDPSocket probe(std::string("lo"), false, std::nullopt, 0);
        } catch (const std::exception&) {
            GTEST_SKIP() << "binding a socket to lo is not permitted here";
        }
        loopbackOnly_ = false;
        probeEnvironment_.snapshot = [] {
            LocalInterfaceSnapshot lo{"lo", InterfaceKind::wired, {"127.0.0.1"}, {}, true};
            return NetworkEnvironmentSnapshot{{lo}, false, lo};
        };
        makeHost();
        pair(alice_);
        connect(alice_, sid(1));
        // The probe classifies on a worker.
        ASSERT_TRUE(driveUntil([&] { return alice_.acceptCount(*transport_) == 1; }));
        keys_ = alice_.takeAccept(*transport_);
        ASSERT_EQ(host_->activeSessionForTesting()->interfaceName, "lo");
    }
    // 127.0.0.2 is loopback but not one of the local literals: reached through the interface.
    TestRelay remoteRelay_{{.bindAddress = "127.0.0.2", .key = key_}};
    // Nobody answers there.
    RelayEndpoint silent_{"127.0.0.3", 9, IPFamily::ipv4};
};

TEST_F(HostRelayFallbackTest, UnboundInterfaceRelaysGetAFallbackPathAfterTheDelay) {
    // The order matters, since the index appears in the path id: 0 answers through the interface,
    // 1 stays silent and 2 is on a local literal.
    send(grant(77, {remoteRelay_.endpoint(), silent_, relay_.endpoint()}));
    ASSERT_TRUE(driveUntil([&] { return systemLog_.contains("host relay_bound id=relay-77-0"); }));
    // The check comes 1200 ms after the grant on the manual clock, so 1199 ms shows nothing and
    // one more millisecond triggers it. The real time spent waiting for the bind does not count.
    timers_.advanceBy(1199);
    executor_->runReady();
    EXPECT_FALSE(systemLog_.contains("host relay_unbound_fallback"));
    timers_.advanceBy(1);
    executor_->runReady();
    // Only the unbound interface path; the local relay had no interface to fall back from.
    EXPECT_EQ(linesWith("host relay_unbound_fallback"), 1u);
    EXPECT_TRUE(systemLog_.contains("host relay_unbound_fallback alloc=77 id=relay-77-fb-1"));
    const auto ids = relayPathIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "relay-77-fb-1"), 1);
    // Three granted paths and one fallback: the silent path is kept beside its replacement.
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(HostRelayFallbackTest, AReplacedAllocationGetsNoFallbackPaths) {
    send(grant(77, {silent_}));
    // The next allocation has no candidates of its own, so the check of 77 still runs.
    send(grant(78, {relay_.endpoint()}));
    // The same delay that yields a fallback in the test above passes here, so the check of 77 has
    // run and found its allocation replaced.
    timers_.advanceBy(1200);
    executor_->runReady();
    EXPECT_FALSE(systemLog_.contains("host relay_unbound_fallback"));
    const auto ids = relayPathIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "relay-77-fb-0"), 0);
}

}  // namespace
}  // namespace kx::test
