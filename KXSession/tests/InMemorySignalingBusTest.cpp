/*
 * Routes messages through an in-memory signaling bus as one of three devices and checks who
 * receives which envelope, and in what order. Registered handlers append to got_ and take()
 * empties it, so a test alternates between route() and take(). Bus calls are tasks that run()
 * drives to completion on a manual executor, so their results can be checked on the next line. The
 * clock reads now_, which a test may change to move time. Derived fixtures add a configured relay
 * and a presence helper, and records() exposes counters and lists that no envelope shows.
 */
#include "KXSession/InMemorySignalingBus.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KXSession/tests/SessionTestSupport.hpp"
#include "crypto/KXCryptoError.hpp"
#include "crypto/RelayToken.hpp"
#include "protocol/Base64URL.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

using Case = WSMessageBody::Case;
using test::runToEnd;

// The odd 123 ms matter: envelope times keep them, while relay expiry is counted from whole
// seconds and drops them.
constexpr std::int64_t kNowMs = 1'700'000'000'123;
const std::string kHost = "host-device";
const std::string kViewer = "viewer-device";
const std::string kOther = "other-device";

// One envelope as a device's handler got it. The receiver is not read from the envelope: the
// handler registered for that device fills in `to`.
struct Delivery {
    std::string to;
    WSEnvelope envelope;
};

class InMemorySignalingBusTest : public ::testing::Test {
  protected:
    // The clock captures this and reads now_ at each call, so changing now_ later takes effect on
    // a bus that already exists.
    InMemorySignalingBusTest()
        : executor_(std::make_shared<ManualExecutor>()),
          bus_(std::make_shared<InMemorySignalingBus>(executor_,
                                                      WallClock([this] { return now_; }))) {}

    void registerAll() {
        for (const auto& id : {kHost, kViewer, kOther}) listen(id);
    }
    // The lambda copies id because registerAll() passes elements of a temporary list, which is
    // gone by the time an envelope arrives.
    void listen(const std::string& id) {
        run(bus_->registerDevice(id, [this, id](const WSEnvelope& e) { got_.push_back({id, e}); }));
    }
    // re is the sender's request id. The bus returns it on its direct answer to the sender, while
    // envelopes it pushes to the other device carry none.
    void route(const std::string& from, WSMessageBody message,
               std::optional<std::string> re = std::nullopt) {
        run(bus_->route(from, std::move(message), std::move(re)));
    }
    template <class T>
    T run(Task<T> task) {
        return runToEnd(*executor_, std::move(task));
    }
    // Hands over what has arrived and leaves got_ empty, so a size check counts only envelopes
    // since the previous take(). A bare take() discards replies the test has no interest in.
    std::vector<Delivery> take() { return std::exchange(got_, {}); }
    InMemorySignalingBus::Records records() { return run(bus_->records()); }

    std::int64_t now_ = kNowMs;
    // Must stay declared ahead of bus_: members are initialised in declaration order, and the
    // initialiser of bus_ reads executor_.
    std::shared_ptr<ManualExecutor> executor_;
    std::shared_ptr<InMemorySignalingBus> bus_;
    std::vector<Delivery> got_;
};

TEST_F(InMemorySignalingBusTest, EnvelopesCarryServerIdsTheReplyIdAndTheSystemTime) {
    registerAll();
    route(kHost, PairInviteCreateBody{"inv-1", "123456", 0}, "c-7");
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to, kHost);
    const WSEnvelope& e = got[0].envelope;
    EXPECT_EQ(e.v, 1);
    ASSERT_EQ(e.id.size(), 10u);
    EXPECT_EQ(e.id.substr(0, 2), "s-");
    // An id is "s-" plus eight lowercase hex digits, ten characters in all. The search starts at
    // index 2 to skip the prefix, and npos means that no other character turned up.
    EXPECT_EQ(e.id.find_first_not_of("0123456789abcdef", 2), std::string::npos);
    EXPECT_EQ(e.re, "c-7");
    EXPECT_EQ(e.ts, kNowMs);
    EXPECT_EQ(e.message, WSMessageBody(PairInviteOkBody{"inv-1"}));
}

TEST_F(InMemorySignalingBusTest, UnregisteredDevicesAndUnknownKindsGetNothing) {
    route(kViewer, PairLookupBody{"000000"}, "c-1");  // no handler: dropped
    // Registering after the first lookup also shows that its answer was dropped for good: had the
    // bus queued it, the take() below would not be empty.
    listen(kViewer);
    route(kViewer, PingBody{1});
    route(kViewer, HelloBody{1, DeviceRole::viewer, DevicePlatform::macos, "1", "1"});
    EXPECT_TRUE(take().empty());
    // An empty handler unregisters the device. From a registered device the next lookup would earn
    // a codeNotFound error, so silence proves the removal.
    run(bus_->registerDevice(kViewer, {}));
    route(kViewer, PairLookupBody{"000000"}, "c-2");
    EXPECT_TRUE(take().empty());
}

// A code can be found from the invite's creation until its cancellation. Before and after that,
// the asker gets the same codeNotFound error.
TEST_F(InMemorySignalingBusTest, CodeLookupFindsOpenInvitesOnly) {
    registerAll();
    route(kViewer, PairLookupBody{"999999"}, "c-3");
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to, kViewer);
    EXPECT_EQ(got[0].envelope.re, "c-3");
    EXPECT_EQ(got[0].envelope.message,
              WSMessageBody(WSErrorBody{ProtocolErrorCode::codeNotFound, "code not found", {}}));

    route(kHost, PairInviteCreateBody{"inv-1", "123456", 0});
    take();
    route(kViewer, PairLookupBody{"123456"}, "c-4");
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].envelope.message, WSMessageBody(PairLookupOkBody{"inv-1", kHost}));

    route(kHost, PairInviteCancelBody{"inv-1"});
    EXPECT_TRUE(take().empty());  // no reply to a cancel
    route(kViewer, PairLookupBody{"123456"}, "c-5");
    got = take();
    ASSERT_EQ(got.size(), 1u);
    // get() yields null when the message holds another case, so this stops the test before the
    // next line dereferences it.
    ASSERT_NE(got[0].envelope.message.get<Case::error>(), nullptr);
    EXPECT_EQ(got[0].envelope.message.get<Case::error>()->code, ProtocolErrorCode::codeNotFound);
}

// An invite relays between its host and one viewer at a time. The host's messages go to whoever is
// the viewer at that moment, and are not kept for a viewer who comes later.
TEST_F(InMemorySignalingBusTest, PairingRelayFollowsTheInvitesViewer) {
    registerAll();
    route(kHost, PairInviteCreateBody{"inv-1", "123456", 0});
    take();
    route(kHost, PairSendBody{"inv-1", JSONValue("early")});
    EXPECT_TRUE(take().empty());  // no viewer yet: nobody
    route(kViewer, PairSendBody{"unknown-invite", JSONValue("x")});
    EXPECT_TRUE(take().empty());  // no such invite

    // Sending to the invite is enough to become its viewer; no lookup came first. Only this
    // message arrives, so "early" is not replayed.
    route(kViewer, PairSendBody{"inv-1", JSONValue("hello")});
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to, kHost);
    EXPECT_EQ(got[0].envelope.re, std::nullopt);
    EXPECT_EQ(got[0].envelope.message,
              WSMessageBody(PairRecvBody{"inv-1", kViewer, JSONValue("hello")}));

    route(kHost, PairSendBody{"inv-1", JSONValue("host")});
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to, kViewer);
    EXPECT_EQ(got[0].envelope.message,
              WSMessageBody(PairRecvBody{"inv-1", kHost, JSONValue("host")}));

    // A lookup by another device makes it the invite's viewer.
    route(kOther, PairLookupBody{"123456"});
    take();
    route(kHost, PairSendBody{"inv-1", JSONValue("again")});
    got = take();
    ASSERT_EQ(got.size(), 1u);
    // The single delivery shows that kOther replaced kViewer instead of joining it.
    EXPECT_EQ(got[0].to, kOther);
}

TEST_F(InMemorySignalingBusTest, PeerForwardingNeedsALink) {
    registerAll();
    // Sends one peer message and returns all it caused, be it the forwarded message or an error to
    // the sender.
    auto peerSend = [&](const std::string& from, const std::string& to) {
        route(from, PeerSendBody{to, JSONValue("p")}, "c-9");
        return take();
    };
    auto notLinked = peerSend(kViewer, kHost);
    ASSERT_EQ(notLinked.size(), 1u);
    EXPECT_EQ(notLinked[0].to, kViewer);
    EXPECT_EQ(notLinked[0].envelope.re, "c-9");
    EXPECT_EQ(notLinked[0].envelope.message,
              WSMessageBody(WSErrorBody{ProtocolErrorCode::notLinked, "not linked", {}}));

    // Linking notifies both sides, and each is told the id of the other. The requester comes first
    // and gets its request id back.
    route(kHost, PairLinkBody{"inv-1", kViewer}, "c-10");
    auto linked = take();
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[0].to, kHost);
    EXPECT_EQ(linked[0].envelope.re, "c-10");
    // make<Case> names the case because PeerIdBody serves pairLinked, linkRemove and linkRemoved
    // alike, so the body's type cannot select one.
    EXPECT_EQ(linked[0].envelope.message,
              WSMessageBody::make<Case::pairLinked>(PeerIdBody{kViewer}));
    EXPECT_EQ(linked[1].to, kViewer);
    EXPECT_EQ(linked[1].envelope.re, std::nullopt);
    EXPECT_EQ(linked[1].envelope.message, WSMessageBody::make<Case::pairLinked>(PeerIdBody{kHost}));

    // One link opens both directions, although only the host asked for it. Forwarded messages drop
    // "c-9", which means something to the sender alone.
    for (auto [from, to] : {std::pair{kViewer, kHost}, std::pair{kHost, kViewer}}) {
        auto delivered = peerSend(from, to);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].to, to);
        EXPECT_EQ(delivered[0].envelope.re, std::nullopt);
        EXPECT_EQ(delivered[0].envelope.message, WSMessageBody(PeerRecvBody{from, JSONValue("p")}));
    }
    EXPECT_EQ(peerSend(kOther, kHost).size(), 1u);  // still notLinked for a third device

    // Either side may remove the link: the host asked for it, the viewer ends it, and the host can
    // no longer send either.
    route(kViewer, WSMessageBody::make<Case::linkRemove>(PeerIdBody{kHost}), "c-11");
    auto removed = take();
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0].envelope.message,
              WSMessageBody::make<Case::linkRemoved>(PeerIdBody{kHost}));
    EXPECT_EQ(removed[1].to, kHost);
    EXPECT_EQ(removed[1].envelope.message,
              WSMessageBody::make<Case::linkRemoved>(PeerIdBody{kViewer}));
    auto refused = peerSend(kHost, kViewer);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].envelope.message.get<Case::error>()->code, ProtocolErrorCode::notLinked);

    // Links made directly on the bus have no direction: added as (kOther, kHost), this one is
    // removed as (kHost, kOther).
    run(bus_->link(kOther, kHost));
    EXPECT_EQ(peerSend(kHost, kOther)[0].to, kOther);
    run(bus_->unlink(kHost, kOther));
    // With the link gone, the answer goes back to the sender.
    EXPECT_EQ(peerSend(kHost, kOther)[0].to, kHost);
}

TEST_F(InMemorySignalingBusTest, PeerSendToAnUnregisteredDevice) {
    listen(kViewer);
    // The link has to exist first, or the send would be answered with notLinked. A device can be
    // linked without being registered.
    run(bus_->link(kViewer, kHost));
    route(kViewer, PeerSendBody{kHost, JSONValue(1)}, "c-1");
    EXPECT_TRUE(take().empty());  // vanishes
    run(bus_->setEmitPeerOfflineWhenUnregistered(true));
    EXPECT_TRUE(records().emitPeerOfflineWhenUnregistered);
    route(kViewer, PeerSendBody{kHost, JSONValue(1)}, "c-2");
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].envelope.re, "c-2");
    EXPECT_EQ(got[0].envelope.message,
              WSMessageBody(WSErrorBody{ProtocolErrorCode::peerOffline, "peer offline", {}}));
}

// Adds a relay that can grant requests: an endpoint, a usable key and a rate limit of 5000. No
// token lifetime is passed, which leaves 3600 seconds in force.
class RelayGrantTest : public InMemorySignalingBusTest {
  protected:
    void SetUp() override {
        registerAll();
        run(bus_->configureRelay(endpoint_, key_, std::nullopt, 5000));
    }
    // The grants that reached the viewer and the host for one request.
    std::pair<RelayGrantedBody, RelayGrantedBody> request(std::optional<std::uint64_t> renew) {
        route(kViewer, RelayRequestBody{"session-1", kHost, renew}, "c-20");
        auto got = take();
        EXPECT_EQ(got.size(), 2u);
        // ASSERT macros cannot be used in a function that returns a value, so a wrong count is
        // reported above and empty grants are returned before got is indexed.
        if (got.size() != 2u) return {};
        EXPECT_EQ(got[0].to, kViewer);
        EXPECT_EQ(got[0].envelope.re, "c-20");
        EXPECT_EQ(got[1].to, kHost);
        EXPECT_EQ(got[1].envelope.re, std::nullopt);
        return {*got[0].envelope.message.get<Case::relayGranted>(),
                *got[1].envelope.message.get<Case::relayGranted>()};
    }

    RelayEndpoint endpoint_{"203.0.113.5", 3478, IPFamily::ipv4};
    // Parentheses matter here: braces would build a vector of two bytes instead of 32. A 16-byte
    // key makes minting fail in a later test.
    std::vector<std::uint8_t> key_ = std::vector<std::uint8_t>(32, 0x5A);
};

// Both devices get the same allocation and expiry but a token of their own, bound to role, device
// and session. Fresh allocations count up from 101, and a renewal keeps the id it names.
TEST_F(RelayGrantTest, AllocationIdsRenewalsAndTokens) {
    auto [viewer, host] = request(std::nullopt);
    EXPECT_EQ(viewer.allocationId, 101u);
    EXPECT_EQ(viewer.sessionId, "session-1");
    EXPECT_EQ(viewer.endpoints, std::vector<RelayEndpoint>{endpoint_});
    EXPECT_EQ(viewer.byteLimit, 104'857'600u);
    EXPECT_EQ(viewer.rateLimitBps, 5000u);
    // 1'700'000'000'123 / 1000 + 3600 = 1'700'003'600 seconds, which fits in 32 bits. Grants state
    // it in milliseconds, tokens in seconds.
    std::uint32_t expiry = static_cast<std::uint32_t>(kNowMs / 1000 + 3600);
    EXPECT_EQ(viewer.expiresAt, std::int64_t{expiry} * 1000);
    EXPECT_EQ(host.allocationId, 101u);
    EXPECT_EQ(host.expiresAt, viewer.expiresAt);

    // The time passed in is one second ahead of expiry, so the token is still valid.
    auto viewerClaims = RelayToken::verify(Base64URL::decode(viewer.token), key_, expiry - 1,
                                           RelayRole::viewer, kViewer, "session-1");
    EXPECT_EQ(viewerClaims.allocationId, 101u);
    EXPECT_EQ(viewerClaims.byteLimit, 104'857'600u);
    auto hostClaims = RelayToken::verify(Base64URL::decode(host.token), key_, expiry - 1,
                                         RelayRole::host, kHost, "session-1");
    EXPECT_EQ(hostClaims.expiresAtUnixSeconds, expiry);

    EXPECT_EQ(request(std::nullopt).first.allocationId, 102u);
    EXPECT_EQ(request(101).first.allocationId, 101u);
    EXPECT_EQ(request(0).first.allocationId, 103u);  // 0 is no allocation: a fresh one

    // Four requests so far: none, none, 101 and 0. Any id present counts as a renewal, even 0, so
    // there are two renewals; but 0 also takes a new id, which makes three fresh allocations.
    auto r = records();
    EXPECT_EQ(r.relayRequestCount, 4);
    EXPECT_EQ(r.freshRelayAllocationCount, 3);
    EXPECT_EQ(r.relayRenewalCount, 2);
    EXPECT_EQ(r.lastRequestedRenewAllocationId, 0u);
    // A request without an id clears the remembered one; it does not leave the earlier 0 standing.
    request(std::nullopt);
    EXPECT_EQ(records().lastRequestedRenewAllocationId, std::nullopt);
}

// The refusal goes to the requester only; the host hears nothing. The request is counted, but no
// allocation id is used up.
TEST_F(RelayGrantTest, WithoutAnEndpointTheRequestIsDenied) {
    run(bus_->setRelayEndpoint(std::nullopt));
    route(kViewer, RelayRequestBody{"session-2", kHost, std::nullopt}, "c-21");
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].envelope.re, "c-21");
    EXPECT_EQ(got[0].envelope.message,
              WSMessageBody(RelayDeniedBody{"relay_unavailable", "session-2"}));
    EXPECT_EQ(records().relayRequestCount, 1);
    EXPECT_EQ(records().freshRelayAllocationCount, 0);
}

// Lifetimes set through setRelayTokenTTLSeconds() or configureRelay() are raised to at least 2
// seconds; larger values stay as given.
TEST_F(RelayGrantTest, TokenLifetime) {
    for (auto [set, stored] :
         {std::pair<std::uint32_t, std::uint32_t>{0, 2}, {1, 2}, {2, 2}, {90, 90}}) {
        run(bus_->setRelayTokenTTLSeconds(set));
        EXPECT_EQ(records().relayTokenTTLSeconds, stored) << set;
    }
    run(bus_->configureRelay(endpoint_, std::nullopt, 1, std::nullopt));
    EXPECT_EQ(records().relayTokenTTLSeconds, 2u);
    EXPECT_EQ(records().relayRateLimitBps, std::nullopt);
    run(bus_->storeRelayTokenTTLSeconds(1));  // a direct write is kept as it is
    EXPECT_EQ(records().relayTokenTTLSeconds, 1u);

    // The new time applies to the next grant: 999 ms are cut off, and 1'800'000'000 + 600 seconds
    // gives the expiry.
    now_ = 1'800'000'000'999;
    run(bus_->setRelayTokenTTLSeconds(600));
    auto [viewer, host] = request(std::nullopt);
    EXPECT_EQ(viewer.expiresAt, (1'800'000'000 + 600) * 1000LL);
    EXPECT_EQ(viewer.rateLimitBps, std::nullopt);
}

// A request can go unanswered in two ways, and both still count. Neither the viewer nor the host
// gets an envelope.
TEST_F(RelayGrantTest, InterceptorAndUnusableKeySwallowTheRequest) {
    std::vector<std::string> seen;
    // Returning false stops the request before a grant is sent.
    run(bus_->setRelayRequestInterceptor([&](const std::string& from, const RelayRequestBody& r) {
        seen.push_back(from + ":" + r.sessionId);
        return false;
    }));
    // Id 7 was never handed out, yet it counts as a renewal: the counters go up even though the
    // interceptor stops the request.
    route(kViewer, RelayRequestBody{"s", kHost, 7}, "c-1");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(seen, std::vector<std::string>{"viewer-device:s"});
    EXPECT_EQ(records().relayRequestCount, 1);
    EXPECT_EQ(records().relayRenewalCount, 1);

    run(bus_->setRelayRequestInterceptor({}));
    run(bus_->configureRelay(endpoint_, std::vector<std::uint8_t>(16, 1), std::nullopt,
                             std::nullopt));
    route(kViewer, RelayRequestBody{"s", kHost, std::nullopt}, "c-2");
    EXPECT_TRUE(take().empty());  // minting failed: no answer, counters kept
    // The allocation id is taken before the token is minted, so the failed attempt used 101 and
    // the next good request gets 102.
    EXPECT_EQ(records().relayRequestCount, 2);
    EXPECT_EQ(records().freshRelayAllocationCount, 1);
    run(bus_->configureRelay(endpoint_, key_, std::nullopt, std::nullopt));
    EXPECT_EQ(request(std::nullopt).first.allocationId, 102u);  // 101 was used up
}

// These messages only leave a trace in the records. Releases need no matching grant: no relay is
// configured here, and both ids are recorded.
TEST_F(InMemorySignalingBusTest, RecordsReleasesHeartbeatsAndSessionEnds) {
    registerAll();
    std::vector<std::pair<std::string, std::uint64_t>> released;
    // The handler also learns who released the id, while the record keeps the bare ids in order of
    // arrival.
    run(bus_->setRelayReleaseHandler(
        [&](const std::string& from, std::uint64_t id) { released.emplace_back(from, id); }));
    route(kViewer, RelayReleaseBody{101});
    route(kHost, RelayReleaseBody{7});
    route(kViewer, SessionHeartbeatBody{"s-1"});
    SessionEndedBody ended{"s-1", "viewer_closed", 5, std::nullopt};
    route(kHost, ended);
    EXPECT_TRUE(take().empty());  // none of these is answered or forwarded

    auto r = records();
    EXPECT_EQ(r.releasedRelayAllocationIds, (std::vector<std::uint64_t>{101, 7}));
    EXPECT_EQ(released,
              (std::vector<std::pair<std::string, std::uint64_t>>{{kViewer, 101}, {kHost, 7}}));
    EXPECT_EQ(r.sessionHeartbeatsReceived,
              (std::vector<InMemorySignalingBus::SessionHeartbeat>{{kViewer, "s-1"}}));
    EXPECT_EQ(r.sessionEndedReceived,
              (std::vector<InMemorySignalingBus::SessionEnded>{{kHost, ended}}));
}

TEST_F(InMemorySignalingBusTest, RelayUsageGoesToTheViewerThenTheHost) {
    registerAll();
    RelayUsageBody usage{101, 10, 20, 30, std::nullopt};
    run(bus_->pushRelayUsage(kViewer, kHost, usage));
    auto got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].to, kViewer);
    EXPECT_EQ(got[1].to, kHost);
    EXPECT_EQ(got[1].envelope.message, WSMessageBody(usage));
}

// The two ids are put in sorted order, so a pair has one key whichever device is named first.
TEST(InMemorySignalingBusPairKeyTest, OrderDoesNotMatter) {
    EXPECT_EQ(InMemorySignalingBus::pairKey("b", "a"), "a|b");
    EXPECT_EQ(InMemorySignalingBus::pairKey("a", "b"), "a|b");
}

}  // namespace
}  // namespace kx

namespace kx {
namespace {

class BusPresenceTest : public InMemorySignalingBusTest {
  protected:
    // Builds the envelope body a subscriber should receive, so that expected states can be
    // compared whole.
    static WSMessageBody state(const std::string& host, PresenceStateStatus status,
                               std::optional<PresencePermissions> permissions) {
        return PresenceStateBody{host, status, permissions, std::nullopt};
    }
};

// A viewer hears of a host only while linked to it. Subscribing returns the host's current state
// at once, and later changes follow as they happen.
TEST_F(BusPresenceTest, LinkedSubscribersHearTheLastUpdateEveryChangeAndTheHostGoing) {
    registerAll();
    run(bus_->link(kHost, kViewer));
    const PresencePermissions granted{true, false, AudioDriverStatus::installed};
    route(kViewer, PresenceSubscribeBody{{kHost, kOther}}, "c-1");  // kOther is not linked
    auto got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].to, kViewer);
    // A host that has sent no update yet is reported as offline, without permissions.
    EXPECT_EQ(got[0].envelope.message, state(kHost, PresenceStateStatus::offline, std::nullopt));

    route(kHost, PresenceUpdateBody{HostPresenceStatus::paused, granted, "1.0"});
    route(kOther, PresenceSubscribeBody{{kHost}});  // not linked: nothing, no subscription
    route(kHost, PresenceUpdateBody{HostPresenceStatus::online, granted, "1.0"});
    // Covers the three routes above. Had the unlinked kOther been subscribed, the online update
    // would have made a third delivery.
    got = take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].envelope.message, state(kHost, PresenceStateStatus::paused, granted));
    EXPECT_EQ(got[1].to, kViewer);
    EXPECT_EQ(got[1].envelope.message, state(kHost, PresenceStateStatus::online, granted));

    route(kViewer, PresenceSubscribeBody{{kHost}});  // a later subscriber gets the last state
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].envelope.message, state(kHost, PresenceStateStatus::online, granted));

    // Unregistering the host counts as going offline, and its last permissions are not repeated.
    // The viewer subscribed twice but is told once.
    run(bus_->registerDevice(kHost, {}));
    got = take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].envelope.message, state(kHost, PresenceStateStatus::offline, std::nullopt));
}

TEST_F(BusPresenceTest, AnUnlinkedViewerHearsNothingOfAHost) {
    registerAll();
    run(bus_->link(kHost, kViewer));
    route(kViewer, PresenceSubscribeBody{{kHost}});
    run(bus_->unlink(kHost, kViewer));
    // Discards the answer to the subscription, so that only the update after the unlink is judged.
    take();
    route(kHost, PresenceUpdateBody{HostPresenceStatus::online, {}, "1.0"});
    EXPECT_TRUE(take().empty());
}

}  // namespace
}  // namespace kx
