// One received datagram: decoding, finding its path, authentication, relay replies, the
// answer to a probe, a nomination or close of the peer, and recovery after a loss.

#include <algorithm>
#include <utility>

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXTConstantTime.hpp"
#include "net/PathDemultiplexer.hpp"
#include "net/PathManagerInternals.hpp"

namespace kx {

using namespace pathmanager;

// Moves a non-relay path to the address its peer answers from. A LAN path whose peer answers
// from outside the local network (neither its registered address nor a local IPv4 one)
// carries the session across the internet: it counts as a direct path from then on, so it is
// ranked, reported and limited as one, and turns back into a LAN path when its peer does.
// IPv6 sources say nothing either way.
void PathManager::moveRemote(ManagedPath& path, const UDPPeerAddress& source) {
    path.remote = source;
    if (path.registeredKind != PathKind::lan || source.isIPv6) return;
    const bool local = source.ip == path.registeredIp || PathDemultiplexer::isLocalIPv4(source.ip);
    path.kind = local ? PathKind::lan : PathKind::direct;
}

bool PathManager::handleDatagram(ReceivedDatagram&& datagram, const PollEntry& entry) {
    const std::int64_t now = nowMs_();
    const UDPPeerAddress& source = datagram.sender;
    // Decoding happens outside the lock: the datagram, and for relay data its inner packet.
    std::optional<PathPacket> packet = PathPacket::tryDecode(datagram.data);
    std::optional<PathPacket> inner;
    if (packet) {
        if (const auto* relayData = packet->as<PathPacket::RelayData>())
            inner = PathPacket::tryDecode(relayData->inner);
    }

    std::vector<PathManagerEvent> events;
    std::optional<PathPacket::Probe> toAnswer;
    PathFlags answerFlags;
    std::uint32_t answerSeq = 0;
    std::optional<PathBytes> payload;
    PathRef path;
    {
        std::lock_guard guard(lock_);
        // Lent to hole punching while we were reading: the datagram is not ours to handle.
        if (suspendedSockets_.contains(entry.socket.get())) return false;
        if (!packet) return true;

        if (entry.paths.size() == 1) {
            path = entry.paths.front();
        } else {
            std::vector<ManagedPath*> candidates;
            candidates.reserve(entry.paths.size());
            for (const PathRef& p : entry.paths) candidates.push_back(p.get());
            ManagedPath* chosen = PathDemultiplexer::choose<ManagedPath>(
                source, &*packet, std::span<ManagedPath* const>(candidates));
            for (const PathRef& p : entry.paths)
                if (p.get() == chosen) path = p;
        }
        if (!path) return true;
        ManagedPath& p = *path;

        PathPacket* peerPacket = &*packet;
        if (const auto* reply = packet->as<PathPacket::RelayBindOk>()) {
            // Bind replies count only from the relay server of a relay path.
            if (!p.isRelay() || source != p.remote) return true;
            if (reply->status != 0) {
                if (reply->allocationId != 0 && reply->allocationId != *p.allocationId) return true;
                std::uint64_t allocationId = 0;
                bool wasActive = false;
                if (handleRelayBindRejected(p, allocationId, wasActive))
                    events.push_back(PathManagerEvent::RelayBindRejected{p.id, allocationId,
                                                                         reply->status, wasActive});
            } else {
                if (reply->allocationId != *p.allocationId) return true;
                const bool wasBound = p.relayBound;
                p.relayBound = true;
                p.lastRecvMs = now;
                p.lastStandbyKeepaliveMs = now;
                if (!wasBound)
                    events.push_back(
                        PathManagerEvent::RelayBound{p.id, reply->allocationId, reply->remaining});
            }
            peerPacket = nullptr;
        } else if (const auto* relayData = packet->as<PathPacket::RelayData>()) {
            // Relay data counts only from the path's relay server: anyone else who learned the
            // allocation id could otherwise inject traffic.
            if (p.allocationId != relayData->allocationId || source != p.remote || !inner)
                return true;
            peerPacket = &*inner;
        } else if (packet->as<PathPacket::RelayBind>()) {
            return true;
        }

        if (peerPacket != nullptr) {
            if (!acceptInbound(p, *peerPacket, source, now, datagram.data.size())) return true;
            // The first authenticated packet of the peer on the path selected since a loss or
            // a failover.
            if ((wasLost_ || failoverUnanswered_) && activePathId_ == p.id && isLive(p.state) &&
                peerPacket->as<PathPacket::Data>() == nullptr &&
                peerPacket->as<PathPacket::Close>() == nullptr) {
                if (wasLost_) events.push_back(PathManagerEvent::Recovered{p.id, p.kind, p.family});
                wasLost_ = false;
                failoverUnanswered_ = false;
            }
            if (auto* data = std::get_if<PathPacket::Data>(&peerPacket->value())) {
                p.nominationConfirmed = true;
                payload = std::move(data->payload);
            } else if (const auto* probe = peerPacket->as<PathPacket::Probe>()) {
                toAnswer = *probe;
                if (probe->flags.contains(PathFlags::nominate))
                    answerFlags.insert(PathFlags::nominate);
                if (p.isRelay()) answerFlags.insert(PathFlags::viaRelay);
                answerSeq = p.nextSeq++;
            } else if (const auto* ack = peerPacket->as<PathPacket::ProbeAck>()) {
                if (ack->flags.contains(PathFlags::nominate)) p.nominationConfirmed = true;
                const std::uint64_t nowMicros = microsOf(now);
                if (nowMicros >= ack->echoSentAt)
                    p.rttMs = static_cast<double>(nowMicros - ack->echoSentAt) / 1000.0;
            } else if (peerPacket->as<PathPacket::Close>()) {
                if (auto event = handlePeerClose(p, now)) events.push_back(std::move(*event));
            }
        }
    }

    if (toAnswer) {
        if (keys_.connTag.size() == PathPacket::connTagLength) {
            const std::optional<PathBytes> bytes =
                encodeQuietly(signer_.makeProbeAck(answerSeq, answerFlags, toAnswer->sentAtMicros));
            if (bytes) sendOnPath(*bytes, path, now);
        }
        if (toAnswer->flags.contains(PathFlags::nominate)) {
            std::optional<PathManagerEvent> event;
            {
                std::lock_guard guard(lock_);
                event = handleNomination(*path, now);
            }
            if (event) events.push_back(std::move(*event));
        }
    }
    if (payload) deliverData(std::move(*payload));
    report(events);
    return true;
}

bool PathManager::acceptInbound(ManagedPath& path, const PathPacket& packet,
                                const UDPPeerAddress& source, std::int64_t now,
                                std::size_t datagramBytes) {
    const auto* data = packet.as<PathPacket::Data>();
    if (data != nullptr) {
        // Data is recognised by the connection tag alone; comparing it here keeps the media
        // path free of exceptions.
        if (!KXTConstantTime::equal(data->connTag, path.auth.connTag())) return false;
        // Data must come from the path's peer (for a relay path, its relay server).
        if (source != path.remote) return false;
    } else {
        try {
            path.auth.verify(packet);
        } catch (const KXCryptoError&) {
            return false;
        } catch (const PathPacketError&) {
            return false;
        }
    }

    path.lastRecvMs = now;
    path.bytesRecv += datagramBytes;
    const bool isActive = activePathId_ == path.id;

    if (data != nullptr) {
        if (path.state == PathHealthState::degraded && isActive)
            path.state = PathHealthState::active;
        return true;
    }

    path.verified = true;
    const std::int64_t previous = path.lastVerifiedRecvMs;
    path.lastVerifiedRecvMs = now;

    if (path.state == PathHealthState::degraded)
        path.state = isActive ? PathHealthState::active : PathHealthState::candidate;
    else if (path.state == PathHealthState::lost && !path.isRelay() && !isActive)
        path.state = PathHealthState::candidate;

    if (!path.isRelay() && !isActive) {
        if (path.directUpgradeFirstRecvMs != 0 && now - previous <= kUpgradeBurstGapMs) {
            path.directUpgradeRecvCount += 1;
        } else {
            path.directUpgradeFirstRecvMs = now;
            path.directUpgradeRecvCount = 1;
        }
    }

    // A NAT may have moved the peer: authenticated probes and answers tell where it is now.
    if (!path.isRelay() && packet.as<PathPacket::Close>() == nullptr) moveRemote(path, source);
    return true;
}

std::optional<PathManagerEvent> PathManager::handleNomination(ManagedPath& path, std::int64_t now) {
    std::optional<PathManagerEvent> event;
    const bool alreadyActive = activePathId_ == path.id;
    activatePath(path.id, now);
    path.nominationConfirmed = true;
    if (wasLost_)
        event = PathManagerEvent::Recovered{path.id, path.kind, path.family};
    else if (!alreadyActive)
        event = PathManagerEvent::PathSelected{path.id, path.kind, path.family, path.rttMs};
    wasLost_ = false;
    return event;
}

std::optional<PathManagerEvent> PathManager::handlePeerClose(ManagedPath& path, std::int64_t now) {
    path.state = PathHealthState::lost;
    lastLostIdleRecvMs_[path.id] = std::max<std::int64_t>(now - path.lastRecvMs, 0);
    if (activePathId_ != path.id) return std::nullopt;
    wasLost_ = true;
    return PathManagerEvent::Lost{path.id, "peer_closed"};
}

bool PathManager::handleRelayBindRejected(ManagedPath& path, std::uint64_t& allocationId,
                                          bool& wasActive) {
    if (!isLive(path.state)) return false;
    path.keepAsStandby = false;
    path.relayBound = false;
    path.state = PathHealthState::lost;
    wasActive = activePathId_ == path.id;
    if (wasActive) wasLost_ = true;
    allocationId = path.allocationId.value_or(0);
    return true;
}

}  // namespace kx
