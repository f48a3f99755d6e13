// Making a path the active one: what happens to the path left behind (standby, way back,
// draining), and the controller's selection with its nomination.

#include "net/PathManagerInternals.hpp"

namespace kx {

using namespace pathmanager;

PathManager::PathRef PathManager::findPath(const std::string& id) const {
    const auto it = paths_.find(id);
    return it == paths_.end() ? nullptr : it->second;
}

void PathManager::activatePath(const std::string& id, std::int64_t now) {
    const PathRef next = findPath(id);
    // Another path's selection reports itself; the relay's missing answer no longer matters.
    if (activePathId_ != id) failoverUnanswered_ = false;
    if (activePathId_ && *activePathId_ != id) {
        if (const PathRef old = findPath(*activePathId_)) {
            if (old->keepAsStandby && old->isRelay() && old->state != PathHealthState::lost) {
                old->state = PathHealthState::candidate;
                old->drainUntilMs.reset();
                old->lastStandbyKeepaliveMs = now;
                if (next && !next->isRelay())
                    directUpgradeGuardUntilMs_ = now + kDirectUpgradeGuardMs;
            } else if (old->state != PathHealthState::lost && !old->isRelay() && next &&
                       next->isRelay()) {
                // The path the session leaves for a relay is its way back: it stays a
                // candidate (with its socket and its sequence numbers, which the peer's replay
                // window knows) until the peer nominates it again.
                old->state = PathHealthState::candidate;
                old->drainUntilMs.reset();
                old->keptAsWayBack = true;
            } else if (old->state != PathHealthState::lost) {
                old->state = PathHealthState::draining;
                old->drainUntilMs = now + kDrainMs;
            }
        }
    }
    if (next && next->isRelay()) directUpgradeGuardUntilMs_ = 0;
    if (next && !next->isRelay()) {
        // Back on a non-relay path: the ways back not taken drain like any path left behind,
        // so that trips over a relay do not pile up paths and their sockets.
        next->keptAsWayBack = false;
        for (const auto& [otherId, other] : paths_) {
            if (!other->keptAsWayBack) continue;
            other->keptAsWayBack = false;
            other->state = PathHealthState::draining;
            other->drainUntilMs = now + kDrainMs;
        }
    }
    activePathId_ = id;
    if (next) {
        next->state = PathHealthState::active;
        next->drainUntilMs.reset();
        next->activatedAtMs = now;
        next->lastRecvMs = now;
    }
}

void PathManager::selectPath(const std::string& pathId) {
    const std::int64_t now = nowMs_();
    std::optional<PathManagerEvent> event;
    PathRef path;
    bool bound = false;
    {
        std::lock_guard guard(lock_);
        path = findPath(pathId);
        if (!path) return;
        const bool alreadyActive = activePathId_ == pathId;
        activatePath(pathId, now);
        path->nominationConfirmed = false;
        path->lastNominationSendMs = now;
        // After a loss the session counts as recovered only once the peer answers on the new
        // path (see handleDatagram): a peer that is gone must not look reachable.
        if (!wasLost_ && !alreadyActive)
            event = PathManagerEvent::PathSelected{path->id, path->kind, path->family, path->rttMs};
        bound = path->relayBound;
    }
    if (bound) {
        PathFlags flags = PathFlags::nominate;
        if (path->isRelay()) flags.insert(PathFlags::viaRelay);
        // The one place an encoding failure is reported: the controller asked for this probe.
        sendProbe(path, flags, true);
    }
    if (event) report({*event});
}

}  // namespace kx
