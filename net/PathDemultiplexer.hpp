#pragma once
// PathDemultiplexer: picks which of the paths on one socket a received datagram belongs to.
// Several paths can share a socket (a LAN and a direct path, or a relay path beside them); the
// source address and, for relay traffic, the allocation id decide. Every datagram on a socket
// that carries paths reaches one of them; authentication decides afterwards whether it counts.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "net/PathMetrics.hpp"
#include "net/UDPPeerAddress.hpp"
#include "protocol/PathPacket.hpp"

namespace kx {

struct PathDemultiplexer {
    // 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16, judged on the address text.
    static bool isPrivateIPv4(std::string_view ip);
    // A private address, or link-local 169.254.0.0/16 or loopback 127.0.0.0/8: an IPv4 address
    // a peer on the local network (or on this machine) answers from. Shared carrier space
    // (100.64.0.0/10) is not local.
    static bool isLocalIPv4(std::string_view ip);

    // Path is any type with the fields kind, allocationId (optional), remote and state.
    // packet is the decoded datagram, or null when it did not decode.
    template <class Path>
    static Path* choose(const UDPPeerAddress& source, const PathPacket* packet,
                        std::span<Path* const> paths);
};

template <class Path>
Path* PathDemultiplexer::choose(const UDPPeerAddress& source, const PathPacket* packet,
                                std::span<Path* const> paths) {
    if (paths.empty()) return nullptr;
    if (paths.size() == 1) return paths.front();

    const auto first = [&](auto&& pred) -> Path* {
        for (Path* p : paths)
            if (pred(*p)) return p;
        return nullptr;
    };
    const auto live = [](const Path& p) { return isLive(p.state); };
    const auto isRelay = [](const Path& p) { return p.allocationId.has_value(); };

    if (packet != nullptr) {
        if (const auto* relayData = packet->template as<PathPacket::RelayData>()) {
            if (Path* p =
                    first([&](const Path& q) { return q.allocationId == relayData->allocationId; }))
                return p;
        } else if (const auto* reply = packet->template as<PathPacket::RelayBindOk>()) {
            if (reply->allocationId != 0) {
                if (Path* p =
                        first([&](const Path& q) { return q.allocationId == reply->allocationId; }))
                    return p;
            } else if (reply->status != 0) {
                if (Path* p = first(
                        [&](const Path& q) { return isRelay(q) && live(q) && q.remote == source; }))
                    return p;
                if (Path* p = first([&](const Path& q) { return isRelay(q) && live(q); })) return p;
            }
        }
    }

    if (Path* p = first([&](const Path& q) { return live(q) && q.remote == source; })) return p;
    if (Path* p = first([&](const Path& q) { return q.remote == source; })) return p;
    if (Path* p = first(
            [&](const Path& q) { return live(q) && !isRelay(q) && q.remote.ip == source.ip; }))
        return p;
    if (Path* p = first([&](const Path& q) { return !isRelay(q) && q.remote.ip == source.ip; }))
        return p;

    const bool privateSource = !source.isIPv6 && isPrivateIPv4(source.ip);
    const PathKind wanted = privateSource ? PathKind::lan : PathKind::direct;
    if (Path* p = first([&](const Path& q) {
            return q.kind == wanted && (wanted == PathKind::lan || !isRelay(q));
        }))
        return p;
    if (Path* p = first([](const Path& q) { return q.state == PathHealthState::active; })) return p;
    if (Path* p = first([&](const Path& q) { return !isRelay(q); })) return p;
    return paths.front();
}

}  // namespace kx
