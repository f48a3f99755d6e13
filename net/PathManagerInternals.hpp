#pragma once
// What the source files of PathManager share: the record of one path, the sockets of a poll
// pass, and small helpers of ranking and encoding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/PathManager.hpp"

namespace kx {

struct PathManager::ManagedPath {
    ManagedPath(std::string pathId, PathKind pathKind, IPFamily pathFamily, SocketRef pathSocket,
                UDPPeerAddress peer, const SessionKeys& keys, std::int64_t now)
        : id(std::move(pathId)),
          registeredKind(pathKind),
          registeredIp(peer.ip),
          kind(pathKind),
          family(pathFamily),
          socket(std::move(pathSocket)),
          remote(std::move(peer)),
          auth(keys),
          lastProbeSendMs(now),
          lastStandbyKeepaliveMs(now),
          lastSendMs(now),
          lastRecvMs(now) {}

    bool isRelay() const { return allocationId.has_value(); }

    const std::string id;
    // The kind and peer address the controller registered; kind follows remote (see
    // moveRemote) and is read under the lock like every other field.
    const PathKind registeredKind;
    const std::string registeredIp;
    PathKind kind;
    const IPFamily family;
    const SocketRef socket;
    UDPPeerAddress remote;
    std::optional<std::uint64_t> allocationId;
    std::optional<std::vector<std::uint8_t>> relayToken;
    bool keepAsStandby = false;
    bool relayBound = true;
    PathAuthenticator auth;
    std::uint32_t nextSeq = 1;
    PathHealthState state = PathHealthState::candidate;
    bool verified = false;
    std::int64_t lastVerifiedRecvMs = 0;
    std::int64_t directUpgradeFirstRecvMs = 0;
    int directUpgradeRecvCount = 0;
    bool nominationConfirmed = false;
    std::int64_t lastNominationSendMs = 0;
    std::int64_t lastDegradedProbeMs = 0;
    std::int64_t lastProbeSendMs;
    std::int64_t lastStandbyKeepaliveMs;
    std::int64_t activatedAtMs = 0;
    double rttMs = 0;
    std::int64_t lastSendMs;
    std::int64_t lastRecvMs;
    std::optional<std::int64_t> drainUntilMs;
    // Left active for a relay and kept as the session's way back instead of draining.
    bool keptAsWayBack = false;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesRecv = 0;
};

// The sockets of one poll pass with the paths each carries, in table order.
struct PathManager::PollEntry {
    SocketRef socket;
    std::vector<PathRef> paths;
};

namespace pathmanager {

// lan 0, direct over IPv6 1, direct over IPv4 2, relay 3, unknown 4.
inline int kindRank(PathKind kind, IPFamily family) {
    switch (kind) {
        case PathKind::lan:
            return 0;
        case PathKind::direct:
            return family == IPFamily::ipv6 ? 1 : 2;
        case PathKind::relay:
            return 3;
        case PathKind::unknown:
            break;
    }
    return 4;
}

inline std::uint64_t microsOf(std::int64_t ms) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)) * 1000;
}

// The encoded datagram, or none when it cannot be encoded. The checks keep the codec from
// raising, so the send paths never see an exception.
inline std::optional<PathBytes> encodeQuietly(const PathPacket& packet) {
    try {
        return packet.encoded();
    } catch (const PathPacketError&) {
        return std::nullopt;
    }
}

constexpr std::size_t kDataHeaderBytes = 1 + PathPacket::connTagLength;
constexpr std::size_t kRelayHeaderBytes = 1 + 8;

}  // namespace pathmanager

}  // namespace kx
