// Everything the manager sends: relay binds, probes, media datagrams (wrapped for a relay),
// and the hand-over of events and payloads to the handlers.

#include <algorithm>
#include <utility>

#include "net/PathManagerInternals.hpp"

namespace kx {

using namespace pathmanager;

// Paths in the order probes go out: kind rank, then id. The ranks are read under the lock.
std::vector<PathManager::PathRef> PathManager::inProbeOrder(
    std::vector<std::pair<int, PathRef>> ranked) {
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PathRef> paths;
    paths.reserve(ranked.size());
    for (auto& [rank, path] : ranked) paths.push_back(std::move(path));
    return paths;
}

void PathManager::sendRelayBind(const PathRef& path) {
    std::optional<std::vector<std::uint8_t>> token;
    UDPPeerAddress relayServer;
    {
        std::lock_guard guard(lock_);
        token = path->relayToken;
        relayServer = path->remote;
    }
    if (!token) return;
    const std::optional<PathBytes> bytes = encodeQuietly(PathPacket::RelayBind{std::move(*token)});
    if (!bytes || (!outgoingLostForTesting_ && !path->socket->trySend(*bytes, relayServer))) return;
    const std::int64_t now = nowMs_();
    std::lock_guard guard(lock_);
    path->lastSendMs = now;
}

bool PathManager::sendProbe(const PathRef& path, PathFlags flags, bool raiseEncodingError) {
    const std::int64_t now = nowMs_();
    std::uint32_t seq = 0;
    {
        std::lock_guard guard(lock_);
        seq = path->nextSeq++;
        path->lastProbeSendMs = now;
    }
    if (raiseEncodingError)
        return sendOnPath(signer_.makeProbe(seq, flags, microsOf(now)).encoded(), path, now);
    // A connection tag of the wrong length is the only way the build can fail.
    if (keys_.connTag.size() != PathPacket::connTagLength) return false;
    const std::optional<PathBytes> bytes =
        encodeQuietly(signer_.makeProbe(seq, flags, microsOf(now)));
    return bytes && sendOnPath(*bytes, path, now);
}

bool PathManager::sendOnPath(std::span<const std::uint8_t> bytes, const PathRef& path,
                             std::int64_t now) {
    // remote and allocationId of a relay path never change; the remote of a direct path is
    // read under the lock because reception may move it.
    UDPPeerAddress to;
    std::optional<std::uint64_t> allocationId;
    {
        std::lock_guard guard(lock_);
        to = path->remote;
        allocationId = path->allocationId;
    }
    std::optional<PathBytes> wrapped;
    if (allocationId) {
        if (bytes.size() + kRelayHeaderBytes > PathPacket::maxLength) return false;
        wrapped = encodeQuietly(
            PathPacket::RelayData{*allocationId, PathBytes(bytes.begin(), bytes.end())});
        if (!wrapped) return false;
        bytes = *wrapped;
    }
    if (!outgoingLostForTesting_ && !path->socket->trySend(bytes, to)) return false;
    std::lock_guard guard(lock_);
    path->lastSendMs = now;
    path->bytesSent += bytes.size();
    return true;
}

bool PathManager::sendDataPayload(std::span<const std::uint8_t> payload) {
    const std::int64_t now = nowMs_();
    PathRef path;
    {
        std::lock_guard guard(lock_);
        if (!activePathId_) return false;
        path = findPath(*activePathId_);
        if (!path || !path->relayBound) return false;
    }
    if (payload.size() + kDataHeaderBytes > PathPacket::maxLength ||
        keys_.connTag.size() != PathPacket::connTagLength)
        return false;
    const std::optional<PathBytes> bytes =
        encodeQuietly(PathPacket::Data{PathTagBytes(keys_.connTag.begin(), keys_.connTag.end()),
                                       PathBytes(payload.begin(), payload.end())});
    return bytes && sendOnPath(*bytes, path, now);
}

void PathManager::probeBoundPaths(bool skipRelay) {
    std::vector<std::pair<int, PathRef>> ranked;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, path] : paths_) {
            if (!path->relayBound || !isLive(path->state)) continue;
            if (skipRelay && path->isRelay()) continue;
            ranked.emplace_back(kindRank(path->kind, path->family), path);
        }
    }
    for (const PathRef& path : inProbeOrder(std::move(ranked)))
        sendProbe(path, path->isRelay() ? PathFlags::viaRelay : PathFlags());
}

void PathManager::probeAllPaths() {
    std::vector<std::pair<int, PathRef>> ranked;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, path] : paths_)
            if (path->kind != PathKind::relay && path->state != PathHealthState::draining)
                ranked.emplace_back(kindRank(path->kind, path->family), path);
    }
    for (const PathRef& path : inProbeOrder(std::move(ranked))) sendProbe(path, PathFlags());
}

void PathManager::report(const std::vector<PathManagerEvent>& events) {
    if (events.empty()) return;
    std::shared_ptr<const EventHandler> handler;
    {
        std::lock_guard guard(lock_);
        handler = onEvent_;
    }
    if (!handler || !*handler) return;
    for (const PathManagerEvent& event : events) (*handler)(event);
}

void PathManager::deliverData(std::vector<std::uint8_t> payload) {
    std::shared_ptr<const DataHandler> handler;
    {
        std::lock_guard guard(lock_);
        handler = onDataPayload_;
    }
    if (handler && *handler) (*handler)(std::move(payload));
}

}  // namespace kx
