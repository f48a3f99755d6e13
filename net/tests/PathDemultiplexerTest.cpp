/*
 * Checks which path an incoming UDP datagram is given to when several paths share a socket, and
 * which IPv4 addresses count as private or local. Each case passes a source address, and sometimes
 * a decoded packet, to the choice together with a list of fake paths, and compares the name of the
 * chosen path. The expected results form a ladder: a relay allocation, then the source address,
 * then the kind of path that suits the source, then the active path, and finally the first path.
 * Live paths are preferred over lost or draining ones with the same remote address.
 */
#include "net/PathDemultiplexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

// Stands in for a real path, since the choice is a template over the path type. The tests fill it
// by position, so reordering the fields would change what their braces mean.
struct FakePath {
    std::string name;
    PathKind kind = PathKind::direct;
    // Set only for relay paths in these tests; it tells apart relays that share one server
    // address.
    std::optional<std::uint64_t> allocationId;
    UDPPeerAddress remote;
    // The default counts as live: the shared table never sets a state, and its relay paths are
    // still chosen as live ones.
    PathHealthState state = PathHealthState::candidate;
};

// The local-range test uses this type too, and there isPrivate holds the expected answer of
// isLocalIPv4.
struct PrivateCase {
    const char* ip;
    bool isPrivate;
};

TEST(PathDemultiplexer, PrivateIPv4Ranges) {
    const PrivateCase cases[] = {
        {"10.0.0.1", true},       {"192.168.1.20", true}, {"172.16.0.1", true},
        {"172.31.255.255", true}, {"172.15.0.1", false},  {"172.32.0.1", false},
        {"172..1.1", false},      {"172.x.0.1", false},   {"172.16x.0.1", false},
        {"8.8.8.8", false},       {"100.64.0.1", false},  {"1.10.0.1", false},
    };
    for (const PrivateCase& c : cases)
        EXPECT_EQ(PathDemultiplexer::isPrivateIPv4(c.ip), c.isPrivate) << c.ip;
}

// Local adds link-local and loopback to the private ranges; carrier space stays outside.
TEST(PathDemultiplexer, LocalIPv4Ranges) {
    const PrivateCase cases[] = {
        {"10.0.0.1", true},     {"192.168.1.20", true},  {"172.20.1.1", true},
        {"169.254.10.1", true}, {"127.0.0.1", true},     {"127.8.0.1", true},
        {"100.64.0.1", false},  {"198.51.100.7", false}, {"169.25.0.1", false},
        {"1.127.0.1", false},
    };
    for (const PrivateCase& c : cases)
        EXPECT_EQ(PathDemultiplexer::isLocalIPv4(c.ip), c.isPrivate) << c.ip;
}

// An absent packet reaches the choice as a null pointer, meaning that only the address can decide.
// The tests that compare the result directly leave expected empty.
struct DemuxCase {
    const char* what;
    UDPPeerAddress source;
    std::optional<PathPacket> packet;
    std::string expected;
};

class PathDemultiplexerChoice : public ::testing::Test {
  protected:
    // Hands over pointers into the caller's vector and returns the chosen name as a copy, or
    // "none" when no path is chosen.
    std::string choose(std::vector<FakePath>& paths, const DemuxCase& c) {
        std::vector<FakePath*> view;
        for (FakePath& p : paths) view.push_back(&p);
        FakePath* chosen = PathDemultiplexer::choose<FakePath>(
            c.source, c.packet ? &*c.packet : nullptr, std::span<FakePath* const>(view));
        return chosen == nullptr ? "none" : chosen->name;
    }
};

TEST_F(PathDemultiplexerChoice, SharedSocketTable) {
    const UDPPeerAddress relayServer("203.0.113.5", 3478);
    // Both relay paths have the same remote address, so a match by address alone finds relayA,
    // which comes first. Only an allocation id can lead to relayB.
    std::vector<FakePath> paths = {
        {"lan", PathKind::lan, std::nullopt, UDPPeerAddress("192.168.1.7", 4000)},
        {"direct", PathKind::direct, std::nullopt, UDPPeerAddress("198.51.100.9", 5000)},
        {"relayA", PathKind::relay, 7, relayServer},
        {"relayB", PathKind::relay, 8, relayServer},
    };
    // A complete encoded data packet, used as the content that the relay data cases carry.
    const PathBytes inner = PathPacket(PathPacket::Data{PathTagBytes(8, 1), {}}).encoded();
    // The second field of RelayBindOk is the status, where 0 is success. For example, relay data
    // for allocation 8 goes to relayB although relayA has the same address, while allocation 99
    // matches no path, so the source address decides and gives relayA.
    const DemuxCase cases[] = {
        {"exact remote", UDPPeerAddress("198.51.100.9", 5000), std::nullopt, "direct"},
        {"same ip, other port", UDPPeerAddress("192.168.1.7", 4999), std::nullopt, "lan"},
        {"unknown private source goes to the lan path", UDPPeerAddress("10.1.1.1", 1), std::nullopt,
         "lan"},
        {"unknown public source goes to the direct path", UDPPeerAddress("8.8.8.8", 1),
         std::nullopt, "direct"},
        {"unknown IPv6 source goes to the direct path", UDPPeerAddress("2001:db8::1", 1),
         std::nullopt, "direct"},
        {"relay data by allocation", relayServer, PathPacket(PathPacket::RelayData{8, inner}),
         "relayB"},
        {"relay data of another allocation falls back to the address", relayServer,
         PathPacket(PathPacket::RelayData{99, inner}), "relayA"},
        {"bind reply by allocation", relayServer, PathPacket(PathPacket::RelayBindOk{8, 0, 1}),
         "relayB"},
        {"rejection without allocation from the relay server", relayServer,
         PathPacket(PathPacket::RelayBindOk{0, 3, 0}), "relayA"},
        {"rejection without allocation from elsewhere takes the first live relay path",
         UDPPeerAddress("8.8.8.8", 1), PathPacket(PathPacket::RelayBindOk{0, 3, 0}), "relayA"},
        {"success without allocation is routed by address", UDPPeerAddress("198.51.100.9", 5000),
         PathPacket(PathPacket::RelayBindOk{0, 0, 0}), "direct"},
    };
    for (const DemuxCase& c : cases) EXPECT_EQ(choose(paths, c), c.expected) << c.what;
}

// Both paths match the source exactly, so only state and order can decide. The lost path comes
// first in the list and is still passed over.
TEST_F(PathDemultiplexerChoice, LivePathsBeforeLostOnes) {
    const UDPPeerAddress peer("198.51.100.9", 5000);
    std::vector<FakePath> paths = {
        {"old", PathKind::direct, std::nullopt, peer, PathHealthState::lost},
        {"new", PathKind::direct, std::nullopt, peer, PathHealthState::active},
    };
    EXPECT_EQ(choose(paths, {"live first", peer, std::nullopt, ""}), "new");
    // Draining is not live either. With no live match left, the first match in the list wins,
    // whatever its state.
    paths[1].state = PathHealthState::draining;
    EXPECT_EQ(choose(paths, {"any state then", peer, std::nullopt, ""}), "old");
}

TEST_F(PathDemultiplexerChoice, EveryDatagramReachesSomePath) {
    // Neither the address nor the state speaks for this path, yet as the only one it takes the
    // datagram.
    std::vector<FakePath> single = {
        {"only", PathKind::relay, 1, UDPPeerAddress("203.0.113.5", 3478), PathHealthState::lost}};
    EXPECT_EQ(
        choose(single, {"one path takes all", UDPPeerAddress("8.8.8.8", 9), std::nullopt, ""}),
        "only");

    // No direct path exists to take an unknown public source, so the choice goes on to the active
    // path, r2, ahead of r1, which is first in the list.
    std::vector<FakePath> relays = {
        {"r1", PathKind::relay, 1, UDPPeerAddress("203.0.113.5", 3478)},
        {"r2", PathKind::relay, 2, UDPPeerAddress("203.0.113.6", 3478), PathHealthState::active},
    };
    EXPECT_EQ(
        choose(relays, {"then the active path", UDPPeerAddress("8.8.8.8", 9), std::nullopt, ""}),
        "r2");
    relays[1].state = PathHealthState::candidate;
    EXPECT_EQ(
        choose(relays, {"then the first path", UDPPeerAddress("8.8.8.8", 9), std::nullopt, ""}),
        "r1");
}

}  // namespace
}  // namespace kx
