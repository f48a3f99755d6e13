#include "KXSession/SessionControllers/HostCandidatePaths.hpp"

#include <algorithm>

namespace kx {

bool containsEndpoint(const std::vector<HostPort>& list, const std::string& host,
                      std::uint16_t port) {
    return std::any_of(list.begin(), list.end(),
                       [&](const HostPort& e) { return e.ip == host && e.port == port; });
}

std::vector<HostCandidatePath> hostCandidatePaths(const NetInfoBody& peer, bool hasLanSocket,
                                                  bool hasIPv6Socket) {
    using Socket = HostCandidatePath::Socket;
    const std::string suffix = peer.attempt < 2 ? "" : "-" + std::to_string(peer.attempt);
    std::vector<HostCandidatePath> paths;
    for (std::size_t i = 0; i < peer.lan.size(); ++i) {
        const HostPort& lan = peer.lan[i];
        const std::string index = std::to_string(i);
        paths.push_back({"lan-v4-" + index + suffix, PathKind::lan, IPFamily::ipv4, Socket::primary,
                         UDPPeerAddress(lan.ip, lan.port, false)});
        if (hasLanSocket)
            paths.push_back({"lan-v4-alt-" + index + suffix, PathKind::lan, IPFamily::ipv4,
                             Socket::lan, UDPPeerAddress(lan.ip, lan.port, false)});
    }
    if (hasIPv6Socket && !peer.ipv6.empty())
        paths.push_back({"direct-v6" + suffix, PathKind::direct, IPFamily::ipv6, Socket::ipv6,
                         UDPPeerAddress(peer.ipv6.front().ip, peer.ipv6.front().port, true)});
    if (peer.primary && !containsEndpoint(peer.lan, peer.primary->ip, peer.primary->port))
        paths.push_back({"direct-v4" + suffix, PathKind::direct, IPFamily::ipv4, Socket::primary,
                         UDPPeerAddress(peer.primary->ip, peer.primary->port, false)});
    return paths;
}

}  // namespace kx
