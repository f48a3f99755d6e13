// The test relay in process, spoken to by plain loopback sockets: binds and their rejections,
// forwarding between the two bindings of an allocation, strangers, the quota and the counters.

#include "tools/relay/TestRelay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/RelayToken.hpp"
#include "net/BoundUDPSocket.hpp"
#include "protocol/PathPacket.hpp"

namespace kx::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The instant the fixture's clock reports, in milliseconds. Tokens carry seconds, so this is
// second 1,800,000,000 and kExpiry below lies 3,600 seconds, one hour, after it.
constexpr std::int64_t kNowMs = 1'800'000'000'000;
constexpr std::uint32_t kExpiry = 1'800'003'600;
// Default byte quota of an allocation, 100 MiB, so far above what the tests send that only a test
// passing its own limit can reach it.
constexpr std::uint64_t kLimit = 104'857'600;

// One endpoint of its own: port 0 lets the system pick a free port, so each Client has a distinct
// address, and that address is what the relay tells viewer, host and stranger apart by.
struct Client {
    std::shared_ptr<BoundUDPSocket> socket =
        std::make_shared<BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"), 0);

    UDPPeerAddress address() const { return UDPPeerAddress("127.0.0.1", socket->localPort()); }
    void send(const Bytes& bytes, const UDPPeerAddress& to) { socket->send(bytes, to); }
    // The next datagram, waiting at most a generous real-time bound.
    std::optional<Bytes> receive() {
        // A datagram that never arrives ends as an empty optional after two seconds, so the
        // comparison in the test fails instead of the test hanging.
        if (!socket->waitReadable(2000)) return std::nullopt;
        auto datagram = socket->receive(4096);
        if (!datagram) return std::nullopt;
        return datagram->data;
    }
};

// Runs a relay on loopback under a known key and a clock that stands still unless a test stores a
// new time. Tests mint tokens with that same key, bind clients through real datagrams, then
// compare what arrives and what the relay counted.
class TestRelayTest : public ::testing::Test {
  protected:
    // key_ and now_ must stay declared before relay_: members are initialized in declaration
    // order, and the initializer of relay_ reads both.
    Bytes key_ = Bytes(32, 0x5A);
    std::shared_ptr<std::atomic<std::int64_t>> now_ =
        std::make_shared<std::atomic<std::int64_t>>(kNowMs);
    // The clock lambda holds its own copy of the shared pointer, so the time value lives as long
    // as the relay's clock does. The value is atomic, so it can be stored in one thread while
    // another reads it.
    TestRelay relay_{{"127.0.0.1", 0, key_, WallClock([now = now_] { return now->load(); })}};
    Client viewer_, host_, stranger_;

    // Mints a token the relay accepts by default; each argument bends one claim. The device name
    // follows the role, so viewer and host tokens differ in both.
    Bytes token(RelayRole role, std::uint64_t allocationId = 101,
                const std::string& session = "session-1", std::uint64_t limit = kLimit,
                std::uint32_t expiry = kExpiry) const {
        return RelayToken::mint(allocationId, role, role == RelayRole::viewer ? "viewer" : "host",
                                session, expiry, limit, key_);
    }

    // Sends the token and waits for the answer, so the relay has handled the bind by the time this
    // returns and data sent afterwards meets the new binding. Failures are recorded with
    // ADD_FAILURE because the ASSERT macros need a function returning void; the caller then gets
    // an empty reply and goes on.
    PathPacket::RelayBindOk bind(Client& client, const Bytes& token) {
        client.send(PathPacket(PathPacket::RelayBind{token}).encoded(), relay_.address());
        auto reply = client.receive();
        if (!reply) {
            ADD_FAILURE() << "no bind reply";
            return {};
        }
        const PathPacket packet = PathPacket::decode(*reply);
        const auto* ok = packet.as<PathPacket::RelayBindOk>();
        if (!ok) {
            ADD_FAILURE() << "not a bind reply";
            return {};
        }
        return *ok;
    }

    // A data packet of the session with `payload` bytes, wrapped for the allocation.
    static Bytes wrapped(std::size_t payload, std::uint64_t allocationId = 101,
                         std::uint8_t fill = 0xAB) {
        // The tag is a fixed filler, since the relay passes the inner packet on without checking
        // it. Each of the two layers adds 9 bytes, so a payload of 42 makes a datagram of 60.
        // Different fills let a test tell datagrams of equal size apart.
        PathPacket inner = PathPacket::Data{PathTagBytes(8, 0xC7), PathBytes(payload, fill)};
        return PathPacket(PathPacket::RelayData{allocationId, inner.encoded()}).encoded();
    }

    // Both tokens name the same allocation, session and limit. A failed ASSERT here leaves only
    // this helper, not the test that called it.
    void bindBoth(std::uint64_t limit = kLimit) {
        ASSERT_EQ(bind(viewer_, token(RelayRole::viewer, 101, "session-1", limit)).status, 0);
        ASSERT_EQ(bind(host_, token(RelayRole::host, 101, "session-1", limit)).status, 0);
    }

    // Copies one allocation out of a snapshot of the counters, so later traffic does not change
    // the result. An id the relay does not know gives a default Allocation, with neither side
    // bound.
    TestRelay::Allocation allocation(std::uint64_t id = 101) const {
        auto stats = relay_.stats();
        auto found = stats.allocations.find(id);
        return found == stats.allocations.end() ? TestRelay::Allocation{} : found->second;
    }
};

TEST_F(TestRelayTest, BindsBothSidesAndForwardsEachWayCountingEveryByte) {
    EXPECT_EQ(bind(viewer_, token(RelayRole::viewer)),
              (PathPacket::RelayBindOk{101, TestRelay::statusBound, kLimit}));
    EXPECT_EQ(bind(host_, token(RelayRole::host)),
              (PathPacket::RelayBindOk{101, TestRelay::statusBound, kLimit}));

    const Bytes up = wrapped(100, 101, 0x01);  // 9 + 9 + 100 bytes
    const Bytes down = wrapped(500, 101, 0x02);
    viewer_.send(up, relay_.address());
    EXPECT_EQ(host_.receive(), up);  // forwarded unchanged
    host_.send(down, relay_.address());
    host_.send(down, relay_.address());
    EXPECT_EQ(viewer_.receive(), down);
    EXPECT_EQ(viewer_.receive(), down);

    // Read only after all three datagrams were received. The sizes are 118 bytes up and twice 518
    // down, so 1,154 bytes are gone from the quota.
    const TestRelay::Allocation a = allocation();
    EXPECT_EQ(a.viewer, viewer_.address());
    EXPECT_EQ(a.host, host_.address());
    EXPECT_EQ(a.fromViewer, (TestRelay::Traffic{1, up.size()}));
    EXPECT_EQ(a.fromHost, (TestRelay::Traffic{2, 2 * down.size()}));
    EXPECT_EQ(a.remaining(), kLimit - up.size() - 2 * down.size());
    // A repeated bind answers what is left.
    EXPECT_EQ(bind(viewer_, token(RelayRole::viewer)).remaining, a.remaining());
    // The repeated bind from the same address counts as accepted again: viewer, host, viewer.
    EXPECT_EQ(relay_.stats().bindsAccepted, 3);
}

TEST_F(TestRelayTest, RefusedBindsAnswerTheirStatusAndBindNothing) {
    // This bind ties allocation 101 to session-1; without it the session-2 token below would have
    // nothing to disagree with.
    ASSERT_EQ(bind(host_, token(RelayRole::host)).status, 0);  // allocation 101 of session-1

    Bytes flipped = token(RelayRole::viewer);
    flipped[9] ^= 0x03;  // the role byte: the tag no longer matches
    const Bytes otherKey = RelayToken::mint(101, RelayRole::viewer, "viewer", "session-1", kExpiry,
                                            kLimit, Bytes(32, 0x77));
    Bytes shortToken = token(RelayRole::viewer);
    shortToken.pop_back();
    struct Case {
        const char* name;
        Bytes token;
        std::uint8_t status;
        std::uint64_t allocationId;  // 0 when the token proves nothing
    };
    // The reply names the allocation only when the token's tag verifies, hence 101 for the expired
    // and wrong-session tokens and 0 for the others. The expiry equal to the current second,
    // 1,800,000,000, is already too late: a token is valid strictly before its expiry.
    const Case cases[] = {
        {"damaged token", flipped, TestRelay::statusBadToken, 0},
        {"token of another relay key", otherKey, TestRelay::statusBadToken, 0},
        {"53-byte token", shortToken, TestRelay::statusBadToken, 0},
        {"empty token", {}, TestRelay::statusBadToken, 0},
        {"expired at this second",
         token(RelayRole::viewer, 101, "session-1", kLimit, kNowMs / 1000),
         TestRelay::statusTokenExpired, 101},
        {"another session's token for the allocation", token(RelayRole::viewer, 101, "session-2"),
         TestRelay::statusSessionMismatch, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = bind(viewer_, c.token);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.allocationId, c.allocationId);
    }
    EXPECT_EQ(allocation().viewer, std::nullopt);
    // Four bad tokens, one expired and one session mismatch make six. These counts are checked
    // before rejectBinds below adds another refusal.
    EXPECT_EQ(relay_.stats().bindsRejected, 6);
    EXPECT_EQ(relay_.stats().rejectsByStatus.at(TestRelay::statusBadToken), 4);

    // A status chosen by the test, for every bind until cleared; good tokens included.
    relay_.rejectBinds(9);
    // The forced status replaces only the status: the reply still carries the token's allocation
    // and the full quota.
    EXPECT_EQ(bind(viewer_, token(RelayRole::viewer)), (PathPacket::RelayBindOk{101, 9, kLimit}));
    relay_.rejectBinds(std::nullopt);
    EXPECT_EQ(bind(viewer_, token(RelayRole::viewer)).status, TestRelay::statusBound);
}

TEST_F(TestRelayTest, DataFromAnAddressBoundToNeitherSideIsDroppedAndCounted) {
    bindBoth();
    const Bytes intruding = wrapped(40, 101, 0xEE);
    const Bytes genuine = wrapped(40, 101, 0x11);
    stranger_.send(intruding, relay_.address());
    viewer_.send(genuine, relay_.address());
    EXPECT_EQ(host_.receive(), genuine);  // the stranger's datagram, sent first, never came

    // A holder binding again from another socket moves its binding: the old one is a stranger.
    Client moved;
    // Waiting for this reply matters: the viewer's binding must have moved before the old socket
    // sends, or its datagram would still count as the viewer's.
    ASSERT_EQ(bind(moved, token(RelayRole::viewer)).status, 0);
    viewer_.send(intruding, relay_.address());
    moved.send(genuine, relay_.address());
    EXPECT_EQ(host_.receive(), genuine);
    host_.send(genuine, relay_.address());
    EXPECT_EQ(moved.receive(), genuine);

    // Every datagram here is 58 bytes. Two came from strangers, the third client and the viewer's
    // old socket; fromViewer adds up both viewer sockets, since it belongs to the side and not to
    // the address. With the host's one, three genuine datagrams cost 174 bytes.
    const TestRelay::Allocation a = allocation();
    EXPECT_EQ(a.strangers, (TestRelay::Traffic{2, 2 * intruding.size()}));
    EXPECT_EQ(a.fromViewer, (TestRelay::Traffic{2, 2 * genuine.size()}));
    EXPECT_EQ(a.remaining(), kLimit - 3 * genuine.size());  // strangers cost the quota nothing
}

TEST_F(TestRelayTest, DataTheRelayCannotDeliverIsCountedApart) {
    ASSERT_EQ(bind(viewer_, token(RelayRole::viewer)).status, 0);
    const Bytes early = wrapped(10);
    viewer_.send(early, relay_.address());                 // the host is not bound yet
    viewer_.send(wrapped(10, 555), relay_.address());      // no such allocation
    viewer_.send(Bytes{0xD4, 1, 2, 3}, relay_.address());  // no path packet
    // A well-formed packet, but of a kind the relay sends rather than takes, so it is counted as
    // malformed too.
    viewer_.send(PathPacket(PathPacket::RelayBindOk{101, 0, 0}).encoded(), relay_.address());
    // None of these four datagrams gets an answer to wait for, so the test waits on the counters.
    // The two malformed ones are sent last from the same socket, so once both are counted the
    // earlier two have been handled as well.
    ASSERT_TRUE(relay_.waitFor([](const TestRelay::Stats& s) { return s.malformed.packets == 2; }));
    const auto stats = relay_.stats();
    EXPECT_EQ(stats.allocations.at(101).undelivered, (TestRelay::Traffic{1, early.size()}));
    EXPECT_EQ(stats.unknownAllocation, (TestRelay::Traffic{1, wrapped(10, 555).size()}));
    EXPECT_EQ(stats.malformed.bytes, 4u + PathPacket::relayBindOkLength);
    EXPECT_EQ(stats.allocations.at(101).remaining(), kLimit);
}

TEST_F(TestRelayTest, TheByteLimitStopsForwardingAndThenBinding) {
    const Bytes datagram = wrapped(42);  // 60 bytes
    // With a limit of 100, the first 60 bytes leave 40. The second 60 do not fit and are dropped
    // whole without using up quota, so the 40-byte datagram after them still passes and brings the
    // rest to exactly 0.
    bindBoth(100);
    viewer_.send(datagram, relay_.address());
    EXPECT_EQ(host_.receive(), datagram);
    viewer_.send(datagram, relay_.address());  // 60 more would pass the limit of 100
    const Bytes last = wrapped(22);            // exactly the 40 bytes left
    viewer_.send(last, relay_.address());
    EXPECT_EQ(host_.receive(), last);
    EXPECT_EQ(allocation().undelivered, (TestRelay::Traffic{1, datagram.size()}));
    EXPECT_EQ(allocation().remaining(), 0u);
    // The token itself is still good and its holder already bound; the spent quota alone turns the
    // bind away.
    EXPECT_EQ(bind(viewer_, token(RelayRole::viewer, 101, "session-1", 100)),
              (PathPacket::RelayBindOk{101, TestRelay::statusQuotaExhausted, 0}));
}

TEST(TestRelayOptions, RefusesShortKeysAndAddressesOffTheLab) {
    struct Case {
        const char* name;
        std::string address;
        std::size_t keyBytes;
    };
    // Each row breaks one condition and keeps the other valid: the short key comes with a loopback
    // address, the bad addresses with a key of the minimum 32 bytes. The constructor itself has to
    // throw, and a host name is refused like any other text that is not an address.
    const Case cases[] = {
        {"31-byte key", "127.0.0.1", 31},
        {"wildcard", "0.0.0.0", 32},
        {"IPv6 wildcard", "::", 32},
        {"public address", "192.0.2.1", 32},
        {"not an address", "relay.example.net", 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(TestRelay({c.address, 0, Bytes(c.keyBytes, 1)}), std::invalid_argument);
    }
    TestRelay other({"127.0.0.5", 0, Bytes(64, 1)});  // any 127.0.0.x, any longer key
    EXPECT_EQ(other.endpoint().ip, "127.0.0.5");
    EXPECT_EQ(other.endpoint().family, IPFamily::ipv4);
}

}  // namespace
}  // namespace kx::test
