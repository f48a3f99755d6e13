#include "net/BoundUDPSocket.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <unordered_set>

#include "testsupport/TestProcess.hpp"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<BoundUDPSocket> loopbackSocket(bool ipv6 = false, std::uint16_t port = 0) {
    return std::make_unique<BoundUDPSocket>(std::nullopt, ipv6,
                                            std::string(ipv6 ? "::1" : "127.0.0.1"), port);
}

UDPPeerAddress addressOf(const BoundUDPSocket& socket) {
    return UDPPeerAddress(socket.isIPv6() ? "::1" : "127.0.0.1", socket.localPort());
}

TEST(UDPPeerAddress, FamilyFollowsTheTextUnlessGiven) {
    EXPECT_TRUE(UDPPeerAddress("::1", 1).isIPv6);
    EXPECT_FALSE(UDPPeerAddress("127.0.0.1", 1).isIPv6);
    EXPECT_FALSE(UDPPeerAddress("::1", 1, false).isIPv6);

    std::unordered_set<UDPPeerAddress> set{UDPPeerAddress("10.0.0.1", 5),
                                           UDPPeerAddress("10.0.0.1", 5)};
    set.insert(UDPPeerAddress("10.0.0.1", 5, true));
    set.insert(UDPPeerAddress("10.0.0.1", 6));
    EXPECT_EQ(set.size(), 3u);
}

TEST(BoundUDPSocket, PortZeroTakesTheSystemsChoiceAndAFixedPortIsKept) {
    std::uint16_t chosen = 0;
    {
        auto first = loopbackSocket();
        chosen = first->localPort();
        EXPECT_NE(chosen, 0);
    }
    auto fixed = loopbackSocket(false, chosen);
    EXPECT_EQ(fixed->localPort(), chosen);
    EXPECT_FALSE(fixed->boundInterface().has_value());
    EXPECT_FALSE(fixed->isIPv6());
}

struct FailureCase {
    const char* label;
    std::function<void()> make;
    UDPSocketError expected;
};

TEST(BoundUDPSocket, FailedInitializersThrowTheirCaseAndLeaveNoDescriptor) {
    auto busy = loopbackSocket();
    const std::uint16_t busyPort = busy->localPort();
    const FailureCase cases[] = {
        {"unknown interface",
         [] { BoundUDPSocket(std::string("kxnosuch0"), false, std::nullopt, 0); },
         udp::InterfaceNotFound{"kxnosuch0"}},
        {"non-numeric bind address",
         [] { BoundUDPSocket(std::nullopt, false, std::string("localhost"), 0); },
         udp::InvalidAddress{"localhost"}},
        {"IPv6 text on an IPv4 socket",
         [] { BoundUDPSocket(std::nullopt, false, std::string("::1"), 0); },
         udp::InvalidAddress{"::1"}},
        {"IPv4 text on an IPv6 socket",
         [] { BoundUDPSocket(std::nullopt, true, std::string("127.0.0.1"), 0); },
         udp::InvalidAddress{"127.0.0.1"}},
        {"port in use",
         [busyPort] { BoundUDPSocket(std::nullopt, false, std::string("127.0.0.1"), busyPort); },
         udp::BindFailed{EADDRINUSE}},
        {"address not on this machine",
         [] { BoundUDPSocket(std::nullopt, false, std::string("203.0.113.77"), 0); },
         udp::BindFailed{EADDRNOTAVAIL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t before = test::openDescriptorCount();
        try {
            c.make();
            ADD_FAILURE() << "no error";
        } catch (const UDPSocketError& e) {
            EXPECT_EQ(e, c.expected) << e.what();
        }
        EXPECT_EQ(test::openDescriptorCount(), before);
    }
    EXPECT_STREQ(UDPSocketError(udp::BindFailed{EADDRINUSE}).what(),
                 ("UDPSocketError.bindFailed(errno: " + std::to_string(EADDRINUSE) + ")").c_str());
    EXPECT_STREQ(UDPSocketError(udp::InterfaceNotFound{"eth9"}).what(),
                 "UDPSocketError.interfaceNotFound(name: \"eth9\")");
}

TEST(BoundUDPSocket, ReceiveAnswersNothingWhenEmptyAndTruncatesLongDatagrams) {
    auto receiver = loopbackSocket();
    auto sender = loopbackSocket();
    EXPECT_FALSE(receiver->receive(2048).has_value());

    Bytes big(3000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    sender->send(big, addressOf(*receiver));
    ASSERT_TRUE(receiver->waitReadable(5000));
    auto got = receiver->receive(2048);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->data, Bytes(big.begin(), big.begin() + 2048));
    EXPECT_EQ(got->sender, UDPPeerAddress("127.0.0.1", sender->localPort(), false));
    EXPECT_FALSE(receiver->receive(2048).has_value());
}

TEST(BoundUDPSocket, TheDestinationDecidesTheFamily) {
    auto v6 = loopbackSocket(true);
    auto v6peer = loopbackSocket(true);
    auto v4 = loopbackSocket(false);
    auto v4peer = loopbackSocket(false);
    const Bytes ping{1, 2, 3};

    v6->send(ping, UDPPeerAddress("::1", v6peer->localPort()));
    ASSERT_TRUE(v6peer->waitReadable(5000));
    EXPECT_EQ(v6peer->receive(64)->sender, UDPPeerAddress("::1", v6->localPort(), true));

    v4->send(ping, UDPPeerAddress("127.0.0.1", v4peer->localPort()));
    ASSERT_TRUE(v4peer->waitReadable(5000));
    EXPECT_EQ(v4peer->receive(64)->sender, UDPPeerAddress("127.0.0.1", v4->localPort(), false));

    // An IPv4 destination on an IPv6-only socket is the system's refusal, carried with errno.
    try {
        v6->send(ping, UDPPeerAddress("127.0.0.1", v4peer->localPort()));
        ADD_FAILURE() << "no error";
    } catch (const UDPSocketError& e) {
        ASSERT_TRUE(e.is<udp::SendFailed>()) << e.what();
        EXPECT_NE(e.as<udp::SendFailed>()->code, 0);
    }
    EXPECT_EQ(UDPSocketError(udp::InvalidAddress{"nowhere"}), [&] {
        try {
            v4->send(ping, UDPPeerAddress("nowhere", 9));
        } catch (const UDPSocketError& e) {
            return e;
        }
        return UDPSocketError(udp::Closed{});
    }());
    // The socket stays usable after a failed send.
    v6->send(ping, UDPPeerAddress("::1", v6peer->localPort()));
    EXPECT_TRUE(v6peer->waitReadable(5000));
}

TEST(BoundUDPSocket, AfterCloseEveryOperationIsRefusedOrIgnored) {
    auto socket = loopbackSocket();
    const std::size_t open = test::openDescriptorCount();
    socket->close();
    EXPECT_EQ(test::openDescriptorCount(), open - 1);
    socket->close();
    EXPECT_TRUE(socket->isClosed());
    EXPECT_THROW(socket->send(Bytes{1}, UDPPeerAddress("127.0.0.1", 9)), UDPSocketError);
    try {
        socket->receive(16);
        ADD_FAILURE() << "no error";
    } catch (const UDPSocketError& e) {
        EXPECT_TRUE(e.is<udp::Closed>()) << e.what();
    }

    // The old number may already belong to a new socket: a late applyLargeBuffers on the closed
    // one must not touch it.
    auto successor = loopbackSocket();
    const std::size_t successorBuffer = successor->receiveBufferBytes();
    socket->applyLargeBuffers();
    EXPECT_EQ(successor->receiveBufferBytes(), successorBuffer);
    EXPECT_EQ(socket->receiveBufferBytes(), 0u);
}

TEST(BoundUDPSocket, LargeBuffersGrowWhatTheKernelGrants) {
    auto plain = loopbackSocket();
    BoundUDPSocket large(std::nullopt, false, std::string("127.0.0.1"), 0, true, true);
    EXPECT_GT(large.sendBufferBytes(), plain->sendBufferBytes());
    EXPECT_GT(large.receiveBufferBytes(), plain->receiveBufferBytes());
}

TEST(BoundUDPSocket, PollManyReportsReadableSocketsInOrder) {
    // An empty list must not wait at all, not even for an unbounded time-out.
    EXPECT_TRUE(
        BoundUDPSocket::pollMany(std::vector<std::shared_ptr<BoundUDPSocket>>{}, -1).empty());

    std::vector<std::shared_ptr<BoundUDPSocket>> sockets;
    for (int i = 0; i < 3; ++i) sockets.push_back(loopbackSocket());
    auto sender = loopbackSocket();
    EXPECT_TRUE(BoundUDPSocket::pollMany(sockets, 0).empty());

    sender->send(Bytes{9}, addressOf(*sockets[1]));
    EXPECT_EQ(BoundUDPSocket::pollMany(sockets, 5000), (std::vector<std::size_t>{1}));
    sender->send(Bytes{9}, addressOf(*sockets[2]));
    ASSERT_TRUE(sockets[2]->waitReadable(5000));
    EXPECT_EQ(BoundUDPSocket::pollMany(sockets, 0), (std::vector<std::size_t>{1, 2}));
    EXPECT_FALSE(sockets[0]->waitReadable(0));
}

// Limits as a table: what the system holds, whether it accepts a write, and the largest soft
// limit it would really grant.
class FakeOpenFileLimits final : public OpenFileLimitAccess {
  public:
    OpenFileLimit limit;
    bool readable = true;
    bool writable = true;
    std::uint64_t grantCap = std::numeric_limits<std::uint64_t>::max();

    bool read(OpenFileLimit& out) override {
        if (!readable) return false;
        out = limit;
        return true;
    }
    bool write(const OpenFileLimit& wanted) override {
        if (!writable) return false;
        limit.soft = std::min(wanted.soft, grantCap);
        return true;
    }
};

TEST(BoundUDPSocket, RaiseOpenFileLimitAnswersTheLimitInForce) {
    constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* label;
        OpenFileLimit limit;
        bool readable, writable;
        std::uint64_t grantCap, requested, expected;
    };
    const Case cases[] = {
        {"raised to the request", {256, unlimited}, true, true, unlimited, 4096, 4096},
        {"already higher", {10240, unlimited}, true, true, unlimited, 4096, 10240},
        {"hard limit caps it", {256, 2048}, true, true, unlimited, 4096, 2048},
        {"write refused", {256, unlimited}, true, false, unlimited, 4096, 256},
        {"system grants less", {256, unlimited}, true, true, 1024, 4096, 1024},
        {"limits unreadable", {256, unlimited}, false, true, unlimited, 4096, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeOpenFileLimits fake;
        fake.limit = c.limit;
        fake.readable = c.readable;
        fake.writable = c.writable;
        fake.grantCap = c.grantCap;
        EXPECT_EQ(BoundUDPSocket::raiseOpenFileLimit(c.requested, fake), c.expected);
    }
}

TEST(BoundUDPSocket, RaiseOpenFileLimitOnThisProcess) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 1024) GTEST_SKIP() << "hard limit too low to lower and raise";
    rlimit lowered{512, original.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const std::uint64_t answer = BoundUDPSocket::raiseOpenFileLimit(1024);
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(answer, 1024u);
    EXPECT_EQ(now.rlim_cur, 1024u);

    // Asking beyond the hard limit yields the hard limit, as read back.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::uint64_t capped = BoundUDPSocket::raiseOpenFileLimit(original.rlim_max + 1);
    getrlimit(RLIMIT_NOFILE, &now);
    setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(capped, now.rlim_cur);
    EXPECT_EQ(capped, original.rlim_max);
}

}  // namespace
}  // namespace kx
