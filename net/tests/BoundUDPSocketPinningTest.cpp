// Pinning a socket to one of two interfaces, in namespaces the test builds: the sender's
// namespace has kxa1 (10.77.1.1) and kxa2 (10.77.2.1), each a veth to the peer namespace, and
// a route to the peer's 10.77.9.9 through each, the one through kxa1 preferred.

#include <gtest/gtest.h>

#include "net/BoundUDPSocket.hpp"
#include "net/tests/TestNetworkNamespace.hpp"
#include "testsupport/TestProcess.hpp"

namespace kx {
namespace {

class BoundUDPSocketPinning : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!sender.ok() || !peer.ok()) GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(sender.addVeth("kxa1", "10.77.1.1/24", peer, "kxb1", "10.77.1.2/24"));
        ASSERT_TRUE(sender.addVeth("kxa2", "10.77.2.1/24", peer, "kxb2", "10.77.2.2/24"));
        ASSERT_TRUE(peer.ip({"addr", "add", "10.77.9.9/32", "dev", "lo"}));
        ASSERT_TRUE(sender.ip(
            {"route", "add", "10.77.9.9/32", "via", "10.77.1.2", "dev", "kxa1", "metric", "10"}));
        ASSERT_TRUE(sender.ip(
            {"route", "add", "10.77.9.9/32", "via", "10.77.2.2", "dev", "kxa2", "metric", "20"}));
        receiver = peer.run(
            [] { return std::make_unique<BoundUDPSocket>(std::nullopt, false, std::nullopt, 0); });
    }

    // The source address the peer sees for one datagram from a socket pinned to `pin`.
    std::string sourceSeenFrom(std::optional<std::string> pin) {
        auto socket = sender.run(
            [&] { return std::make_unique<BoundUDPSocket>(pin, false, std::nullopt, 0); });
        EXPECT_EQ(socket->boundInterface(), pin);
        const std::vector<std::uint8_t> ping{7};
        socket->send(ping, UDPPeerAddress("10.77.9.9", receiver->localPort()));
        if (!receiver->waitReadable(5000)) return "nothing arrived";
        auto got = receiver->receive(64);
        return got ? got->sender.ip : "nothing arrived";
    }

    test::TestNetworkNamespace sender{"s"};
    test::TestNetworkNamespace peer{"p"};
    std::unique_ptr<BoundUDPSocket> receiver;
};

TEST_F(BoundUDPSocketPinning, SendsOutOfTheChosenInterface) {
    EXPECT_EQ(sourceSeenFrom(std::nullopt), "10.77.1.1");
    EXPECT_EQ(sourceSeenFrom("kxa2"), "10.77.2.1");
    EXPECT_EQ(sourceSeenFrom("kxa1"), "10.77.1.1");
}

TEST_F(BoundUDPSocketPinning, AnInterfaceOfAnotherNamespaceIsNotFound) {
    const std::size_t before = test::openDescriptorCount();
    try {
        peer.run([] { return BoundUDPSocket(std::string("kxa1"), false, std::nullopt, 0).fd(); });
        ADD_FAILURE() << "no error";
    } catch (const UDPSocketError& e) {
        EXPECT_EQ(e, UDPSocketError(udp::InterfaceNotFound{"kxa1"})) << e.what();
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

}  // namespace
}  // namespace kx
