// The health tick after every pass: relay binds and standby keepalives, nomination resends,
// keepalives, degradation, the viewer's failover to a standby relay, loss of the active path
// and removal of drained paths.

#include <algorithm>
#include <utility>

#include "net/PathManagerInternals.hpp"

namespace kx {

using namespace pathmanager;

// Expects lock_ to be held by the caller. The active path is left out, so an active relay is no
// standby for itself. Verified relays come first, then the one with the shortest round trip.
std::optional<std::string> PathManager::standbyRelayLocked() const {
    return bestOf(
        [&](const ManagedPath& p) {
            return p.kind == PathKind::relay && p.relayBound && isLive(p.state) &&
                   activePathId_ != p.id;
        },
        true, false);
}

// Works in two halves: under lock_ it updates states and queues work, and after releasing it
// sends, closes and reports. sendRelayBind, sendProbe and report take lock_ themselves, so calling
// them inside the block would lock it twice.
void PathManager::healthTick() {
    const std::int64_t now = nowMs_();
    std::vector<PathRef> binds;
    std::vector<std::pair<PathRef, bool>> probes;  // path, nominate
    std::vector<SocketRef> toClose;
    std::vector<PathManagerEvent> events;
    {
        std::lock_guard guard(lock_);
        std::vector<std::string> ids;
        ids.reserve(paths_.size());
        for (const auto& [id, path] : paths_) ids.push_back(id);

        // Walks a copy of the ids because drained entries are erased on the way, which would
        // invalidate an iterator into paths_.
        for (const std::string& id : ids) {
            const PathRef path = findPath(id);
            if (!path) continue;
            ManagedPath& p = *path;

            if (p.state == PathHealthState::draining && p.drainUntilMs && now >= *p.drainUntilMs) {
                const SocketRef socket = p.socket;
                // The entry goes before socketInUse is asked, otherwise the path would count as a
                // user of its own socket. A socket still shared with another path stays open.
                paths_.erase(id);
                if (!socketInUse(socket.get()) &&
                    std::find(toClose.begin(), toClose.end(), socket) == toClose.end())
                    toClose.push_back(socket);
                continue;
            }

            const bool live = isLive(p.state);
            const bool isActive = activePathId_ == id;
            if (p.isRelay()) {
                if (p.relayBound && p.keepAsStandby) {
                    const bool anyActive = activePathId_ && paths_.contains(*activePathId_);
                    if (!anyActive && !live) continue;
                    if (!isActive && live) {
                        // A standby relay is kept up by repeating its bind, not by probes, and the
                        // rest of the tick skips it.
                        if (now - p.lastStandbyKeepaliveMs >= kStandbyKeepaliveMs) {
                            p.lastStandbyKeepaliveMs = now;
                            binds.push_back(path);
                        }
                        continue;
                    }
                } else if (!p.relayBound) {
                    // lastSendMs moves only when a send went through, so a bind the socket refused
                    // is due again at the next tick.
                    if (live && now - p.lastSendMs >= kRelayBindResendMs) {
                        binds.push_back(path);
                        continue;
                    }
                }
            }

            // Silence is judged only on the active path. Non-relay paths pass the second test
            // because their relayBound starts out true.
            if (!isActive || !p.relayBound) continue;

            const bool viewer = role_ == DeviceRole::viewer;
            const std::int64_t silence = now - p.lastRecvMs;
            const std::int64_t sinceSend = now - p.lastSendMs;
            const std::int64_t sinceProbe = now - p.lastProbeSendMs;
            const bool guarded = now < directUpgradeGuardUntilMs_;
            const std::int64_t lostAfter = p.nominationConfirmed ? kLostConfirmedMs
                                           : p.isRelay()         ? kLostUnconfirmedRelayMs
                                                                 : kLostUnconfirmedMs;
            const bool isLost = p.state == PathHealthState::lost;

            if (viewer && !p.nominationConfirmed && !isLost &&
                now - p.lastNominationSendMs >= kNominationResendMs) {
                p.lastNominationSendMs = now;
                probes.emplace_back(path, true);
            }

            if (viewer && (guarded || p.nominationConfirmed) && !p.isRelay() && !isLost &&
                silence >= (guarded ? kGuardFailoverAfterMs : kFailoverAfterMs)) {
                if (const std::optional<std::string> relayId = standbyRelayLocked()) {
                    const PathRef relay = findPath(*relayId);
                    // Must be set before activatePath, which leaves a lost path as it is but would
                    // turn a live one into a way back. Clearing the upgrade counters makes the
                    // path earn a new run of packets before it is offered again.
                    p.state = PathHealthState::lost;
                    p.directUpgradeFirstRecvMs = 0;
                    p.directUpgradeRecvCount = 0;
                    lastLostIdleRecvMs_[id] = silence;
                    activatePath(*relayId, now);
                    // Has to follow activatePath, which clears this flag whenever the active id
                    // changes.
                    failoverUnanswered_ = true;
                    relay->nominationConfirmed = false;
                    relay->lastNominationSendMs = now;
                    probes.emplace_back(relay, true);
                    // While recovering from a loss the relay is one more unanswered selection:
                    // recovered follows the peer's answer on it.
                    if (!wasLost_)
                        events.push_back(PathManagerEvent::StandbyFailover{
                            id, *relayId, relay->family, silence, guarded});
                    continue;
                }
            }

            if (silence < lostAfter) {
                const bool nominate = viewer && !p.nominationConfirmed;
                if (silence < kDegradedAfterMs) {
                    // Outgoing data advances lastSendMs but not lastProbeSendMs. On a confirmed
                    // path busy with data the second condition therefore still sends probes, whose
                    // answers refresh the round-trip time.
                    if (!isLost && (sinceSend >= kKeepaliveMs ||
                                    (p.nominationConfirmed && sinceProbe >= kKeepaliveMs)))
                        probes.emplace_back(path, false);
                } else if (p.state == PathHealthState::active) {
                    p.state = PathHealthState::degraded;
                    p.lastDegradedProbeMs = now;
                    events.push_back(PathManagerEvent::Degraded{id});
                    probes.emplace_back(path, nominate);
                } else if (p.state == PathHealthState::degraded &&
                           now - p.lastDegradedProbeMs >= kDegradedProbeMs) {
                    p.lastDegradedProbeMs = now;
                    probes.emplace_back(path, nominate);
                }
            } else if (!isLost) {
                // The lost path stays in the table and stays active; only a later selection,
                // nomination or removal changes that. wasLost_ makes the next answer count as a
                // recovery.
                p.state = PathHealthState::lost;
                wasLost_ = true;
                lastLostIdleRecvMs_[id] = silence;
                events.push_back(PathManagerEvent::Lost{id, "timeout"});
            }
        }
    }

    for (const PathRef& path : binds) sendRelayBind(path);
    for (const auto& [path, nominate] : probes) {
        PathFlags flags;
        if (nominate) flags.insert(PathFlags::nominate);
        if (path->isRelay()) flags.insert(PathFlags::viaRelay);
        sendProbe(path, flags);
    }
    // No path left in the table uses these sockets, so the binds and probes sent above do not
    // depend on them.
    for (const SocketRef& socket : toClose) socket->close();
    report(events);
}

}  // namespace kx
