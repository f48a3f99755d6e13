/*
 * Checks which candidate paths a peer's network description yields, in which order and under which
 * ids. A table runs one fixed set of LAN and IPv6 addresses through different attempts, primary
 * addresses and available sockets and compares the ids; single entries are then compared in full.
 */
#include "KXSession/SessionControllers/HostCandidatePaths.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

std::vector<std::string> ids(const std::vector<HostCandidatePath>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.id);
    return out;
}

// Two LAN and two IPv6 addresses in each description, so the rows differ just in attempt, primary
// and sockets.
NetInfoBody description(std::int64_t attempt, std::optional<HostPort> primary) {
    NetInfoBody body;
    body.attempt = attempt;
    body.lan = {{"10.0.0.2", 5000}, {"10.0.0.3", 5001}};
    body.ipv6 = {{"2001:db8::1", 6000}, {"2001:db8::2", 6001}};
    body.primary = std::move(primary);
    return body;
}

// Attempts 0 and 1 give plain ids, while later ones append their number: "lan-v4-0" becomes
// "lan-v4-0-2" in attempt 2. With a LAN socket, each LAN address also gets an "alt" path right
// after its first one. The IPv6 path needs the IPv6 socket, and direct-v4 needs a primary that is
// not already listed.
TEST(HostCandidatePathsTest, IdsAndSocketsInTheirOrder) {
    struct Case {
        std::int64_t attempt;
        std::optional<HostPort> primary;
        bool lanSocket, ipv6Socket;
        std::vector<std::string> expected;
    } cases[] = {
        {1,
         HostPort{"203.0.113.5", 7000},
         true,
         true,
         {"lan-v4-0", "lan-v4-alt-0", "lan-v4-1", "lan-v4-alt-1", "direct-v6", "direct-v4"}},
        {0, HostPort{"203.0.113.5", 7000}, false, false, {"lan-v4-0", "lan-v4-1", "direct-v4"}},
        // The primary is one of the LAN addresses: no direct-v4.
        {2, HostPort{"10.0.0.3", 5001}, false, true, {"lan-v4-0-2", "lan-v4-1-2", "direct-v6-2"}},
        // Same address, other port: a path of its own.
        {3,
         HostPort{"10.0.0.3", 5002},
         true,
         false,
         {"lan-v4-0-3", "lan-v4-alt-0-3", "lan-v4-1-3", "lan-v4-alt-1-3", "direct-v4-3"}},
        {1, std::nullopt, false, true, {"lan-v4-0", "lan-v4-1", "direct-v6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attempt);
        EXPECT_EQ(
            ids(hostCandidatePaths(description(c.attempt, c.primary), c.lanSocket, c.ipv6Socket)),
            c.expected);
    }
    // Both sockets and a separate primary give the full list of six, so positions 1, 4 and 5 are
    // the first alt path, direct-v6 and direct-v4.
    const auto paths =
        hostCandidatePaths(description(1, HostPort{"203.0.113.5", 7000}), true, true);
    using Socket = HostCandidatePath::Socket;
    EXPECT_EQ(paths[1], (HostCandidatePath{"lan-v4-alt-0", PathKind::lan, IPFamily::ipv4,
                                           Socket::lan, UDPPeerAddress("10.0.0.2", 5000, false)}));
    // Only the first IPv6 address is used.
    EXPECT_EQ(paths[4],
              (HostCandidatePath{"direct-v6", PathKind::direct, IPFamily::ipv6, Socket::ipv6,
                                 UDPPeerAddress("2001:db8::1", 6000, true)}));
    EXPECT_EQ(paths[5].socket, Socket::primary);
    EXPECT_FALSE(containsEndpoint({}, "10.0.0.2", 5000));
}

}  // namespace
}  // namespace kx
