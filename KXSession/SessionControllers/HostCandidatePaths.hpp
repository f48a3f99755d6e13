#pragma once
// The host's candidate paths for one network description of the viewer: their ids, kinds,
// families, which of the host's sockets carries each and the viewer's address, in the order
// they are added to the path manager.

#include <string>
#include <vector>

#include "net/UDPPeerAddress.hpp"
#include "protocol/NetInfoBody.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct HostCandidatePath {
    enum class Socket { primary, lan, ipv6 };
    std::string id;
    PathKind kind = PathKind::lan;
    IPFamily family = IPFamily::ipv4;
    Socket socket = Socket::primary;
    UDPPeerAddress remote;
    bool operator==(const HostCandidatePath&) const = default;
};

// True when some entry has exactly that address text and port (no normalisation).
bool containsEndpoint(const std::vector<HostPort>& list, const std::string& host,
                      std::uint16_t port);

// Each LAN address ("lan-v4-i", then "lan-v4-alt-i" through a separate LAN socket), the first
// IPv6 address ("direct-v6"), the primary address unless it is one of the LAN addresses
// ("direct-v4"); from attempt 2 on every id ends in "-" + attempt.
std::vector<HostCandidatePath> hostCandidatePaths(const NetInfoBody& peer, bool hasLanSocket,
                                                  bool hasIPv6Socket);

}  // namespace kx
