// What the controller asks of the table: the best path of each kind, the active path and
// the figures of every path.

#include <algorithm>

#include "net/PathManagerInternals.hpp"

namespace kx {

using namespace pathmanager;

std::optional<std::string> PathManager::bestOf(
    const std::function<bool(const ManagedPath&)>& filter, bool verifiedFirst,
    bool byKindRank) const {
    std::vector<const ManagedPath*> candidates;
    for (const auto& [id, path] : paths_)
        if (filter(*path)) candidates.push_back(path.get());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const ManagedPath* a, const ManagedPath* b) {
                         if (byKindRank) {
                             const int ra = kindRank(a->kind, a->family);
                             const int rb = kindRank(b->kind, b->family);
                             if (ra != rb) return ra < rb;
                         }
                         if (verifiedFirst && a->verified != b->verified) return a->verified;
                         return a->rttMs < b->rttMs;
                     });
    if (candidates.empty()) return std::nullopt;
    return candidates.front()->id;
}

std::optional<std::string> PathManager::bestVerifiedLANPathId() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            return p.kind == PathKind::lan && p.verified && isLive(p.state) &&
                   now - p.lastVerifiedRecvMs <= kFreshMs && !isRetiringLocked(p);
        },
        false, false);
}

bool PathManager::hasUnsettledLANPath() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return std::any_of(paths_.begin(), paths_.end(), [&](const auto& entry) {
        const ManagedPath& p = *entry.second;
        return p.kind == PathKind::lan && isLive(p.state) &&
               (!p.verified || now - p.lastVerifiedRecvMs > kFreshMs);
    });
}

std::optional<std::string> PathManager::bestVerifiedDirectPathId() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            return p.kind != PathKind::relay && p.verified && isLive(p.state) &&
                   now - p.lastVerifiedRecvMs <= kFreshMs && !isRetiringLocked(p);
        },
        false, true);
}

bool PathManager::hasVerifiedDirectPath() const {
    return bestVerifiedDirectPathId().has_value();
}

std::optional<std::string> PathManager::directUpgradeCandidatePathId(std::int64_t minSpanMs,
                                                                     int minRecvCount) const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            return p.kind != PathKind::relay && p.verified && isLive(p.state) &&
                   now - p.lastVerifiedRecvMs <= kUpgradeBurstGapMs &&
                   p.directUpgradeRecvCount >= minRecvCount && p.directUpgradeFirstRecvMs > 0 &&
                   p.lastVerifiedRecvMs - p.directUpgradeFirstRecvMs >= minSpanMs;
        },
        false, true);
}

bool PathManager::hasDirectUpgradeCandidate() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return std::any_of(paths_.begin(), paths_.end(), [&](const auto& entry) {
        const ManagedPath& p = *entry.second;
        return p.kind != PathKind::relay && p.state != PathHealthState::draining &&
               p.directUpgradeRecvCount >= 1 && now - p.lastVerifiedRecvMs <= kFreshMs;
    });
}

std::optional<std::string> PathManager::standbyRelayPathId() const {
    std::lock_guard guard(lock_);
    return standbyRelayLocked();
}

std::optional<std::string> PathManager::bestVerifiedBoundPathId() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            return p.verified && p.relayBound && isLive(p.state) &&
                   now - p.lastVerifiedRecvMs <= kFreshMs;
        },
        false, true);
}

std::optional<std::string> PathManager::bestPathId() const {
    if (auto verified = bestVerifiedBoundPathId()) return verified;
    std::lock_guard guard(lock_);
    return bestOf([](const ManagedPath& p) { return p.relayBound && isLive(p.state); }, false,
                  true);
}

std::optional<std::string> PathManager::boundRelayPathId(std::uint64_t allocationId) const {
    std::lock_guard guard(lock_);
    return bestOf(
        [&](const ManagedPath& p) {
            return p.kind == PathKind::relay && p.allocationId == allocationId && p.relayBound &&
                   isLive(p.state);
        },
        true, false);
}

std::optional<std::uint64_t> PathManager::activeRelayAllocationId() const {
    std::lock_guard guard(lock_);
    if (!activePathId_) return std::nullopt;
    const PathRef path = findPath(*activePathId_);
    return path ? path->allocationId : std::nullopt;
}

std::set<std::uint64_t> PathManager::relayAllocationIds() const {
    std::lock_guard guard(lock_);
    std::set<std::uint64_t> ids;
    for (const auto& [id, path] : paths_)
        if (path->allocationId) ids.insert(*path->allocationId);
    return ids;
}

bool PathManager::isRelayBound(const std::string& pathId) const {
    std::lock_guard guard(lock_);
    const PathRef path = findPath(pathId);
    return path && path->relayBound;
}

std::vector<PathMetrics> PathManager::metrics() const {
    std::lock_guard guard(lock_);
    std::vector<PathMetrics> all;
    all.reserve(paths_.size());
    // The table is ordered by id already.
    for (const auto& [id, p] : paths_)
        all.push_back({id, p->kind, p->family, p->rttMs, p->bytesSent, p->bytesRecv, p->state});
    return all;
}

std::optional<std::string> PathManager::activePathId() const {
    std::lock_guard guard(lock_);
    return activePathId_;
}

bool PathManager::awaitsRecoveryAnswer() const {
    std::lock_guard guard(lock_);
    return wasLost_ || failoverUnanswered_;
}

bool PathManager::hasLiveActivePath() const {
    return activePathKind().has_value();
}

std::optional<PathKind> PathManager::activePathKind() const {
    std::lock_guard guard(lock_);
    if (!activePathId_) return std::nullopt;
    const PathRef path = findPath(*activePathId_);
    if (!path || !path->relayBound || !isLive(path->state)) return std::nullopt;
    return path->kind;
}

bool PathManager::isActivePathDirect() const {
    std::lock_guard guard(lock_);
    if (!activePathId_) return false;
    const PathRef path = findPath(*activePathId_);
    return path && !path->isRelay() && path->relayBound && isLive(path->state);
}

std::optional<std::int64_t> PathManager::lastRecvAgoMs(const std::string& pathId) const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    const PathRef path = findPath(pathId);
    const auto stored = lastLostIdleRecvMs_.find(pathId);
    if (stored != lastLostIdleRecvMs_.end() && path && path->state == PathHealthState::lost)
        return stored->second;
    if (path) return std::max<std::int64_t>(now - path->lastRecvMs, 0);
    if (stored != lastLostIdleRecvMs_.end()) return stored->second;
    return std::nullopt;
}

std::optional<UDPPeerAddress> PathManager::remoteAddress(const std::string& pathId) const {
    std::lock_guard guard(lock_);
    const PathRef path = findPath(pathId);
    if (!path) return std::nullopt;
    return path->remote;
}

std::optional<std::uint16_t> PathManager::localPort(const std::string& pathId) const {
    std::lock_guard guard(lock_);
    const PathRef path = findPath(pathId);
    if (!path || !path->socket) return std::nullopt;
    return path->socket->localPort();
}

bool PathManager::isDirectUpgradeGuardActive() const {
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    return now < directUpgradeGuardUntilMs_;
}

}  // namespace kx
