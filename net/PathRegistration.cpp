// Registering and removing the paths of a session, retiring sockets and lending them to
// hole punching.

#include <algorithm>
#include <chrono>
#include <utility>

#include "net/PathManagerInternals.hpp"

namespace kx {

using namespace pathmanager;

void PathManager::addPath(const std::string& id, PathKind kind, IPFamily family, SocketRef socket,
                          UDPPeerAddress remote, bool makeActive, bool verified) {
    const std::int64_t now = nowMs_();
    auto path = std::make_shared<ManagedPath>(id, kind, family, std::move(socket),
                                              std::move(remote), keys_, now);
    path->verified = verified;
    path->lastVerifiedRecvMs = verified ? now : 0;
    std::lock_guard guard(lock_);
    paths_[id] = std::move(path);
    if (makeActive) activatePath(id, now);
}

void PathManager::addRelayPath(const std::string& id, IPFamily family, SocketRef socket,
                               UDPPeerAddress relayServer, std::uint64_t allocationId,
                               std::vector<std::uint8_t> relayToken, bool makeActive,
                               bool keepAsStandby) {
    const std::int64_t now = nowMs_();
    auto path = std::make_shared<ManagedPath>(id, PathKind::relay, family, std::move(socket),
                                              std::move(relayServer), keys_, now);
    path->allocationId = allocationId;
    path->relayToken = std::move(relayToken);
    path->keepAsStandby = keepAsStandby;
    path->relayBound = false;
    {
        std::lock_guard guard(lock_);
        paths_[id] = path;
        if (makeActive) activatePath(id, now);
    }
    sendRelayBind(path);
}

int PathManager::updateRelayToken(std::uint64_t allocationId, std::vector<std::uint8_t> token) {
    const std::int64_t now = nowMs_();
    std::vector<PathRef> updated;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, path] : paths_) {
            if (path->allocationId != allocationId || !isLive(path->state)) continue;
            path->relayToken = token;
            path->lastStandbyKeepaliveMs = now;
            updated.push_back(path);
        }
    }
    for (const PathRef& path : updated) sendRelayBind(path);
    return static_cast<int>(updated.size());
}

int PathManager::removeRelayPaths(std::uint64_t allocationId) {
    std::vector<SocketRef> closeNow;
    int removed = 0;
    {
        std::lock_guard guard(lock_);
        std::vector<SocketRef> sockets;
        for (auto it = paths_.begin(); it != paths_.end();) {
            if (it->second->allocationId != allocationId) {
                ++it;
                continue;
            }
            if (activePathId_ == it->first) activePathId_.reset();
            if (std::find(sockets.begin(), sockets.end(), it->second->socket) == sockets.end())
                sockets.push_back(it->second->socket);
            it = paths_.erase(it);
            ++removed;
        }
        for (const SocketRef& socket : sockets) {
            if (socketInUse(socket.get())) continue;
            if (running_)
                pendingCloseSockets_.push_back(socket);
            else
                closeNow.push_back(socket);
        }
    }
    for (const SocketRef& socket : closeNow) socket->close();
    return removed;
}

int PathManager::removePathsOnSockets(const SocketSet& sockets) {
    if (sockets.empty()) return 0;
    std::lock_guard guard(lock_);
    int removed = 0;
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (sockets.contains(it->second->socket.get()) && activePathId_ != it->first) {
            it = paths_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

bool PathManager::hasPathOnSocket(const BoundUDPSocket& socket) const {
    std::lock_guard guard(lock_);
    return socketInUse(&socket);
}

void PathManager::setRetiringSockets(const std::vector<SocketRef>& sockets) {
    std::lock_guard guard(lock_);
    retiringSockets_.assign(sockets.begin(), sockets.end());
}

bool PathManager::isRetiringLocked(const ManagedPath& path) const {
    return std::any_of(retiringSockets_.begin(), retiringSockets_.end(),
                       [&](const auto& weak) { return weak.lock() == path.socket; });
}

bool PathManager::socketInUse(const BoundUDPSocket* socket) const {
    return std::any_of(paths_.begin(), paths_.end(),
                       [&](const auto& entry) { return entry.second->socket.get() == socket; });
}

void PathManager::suspendSocket(const BoundUDPSocket& socket) {
    std::unique_lock guard(lock_);
    suspendedSockets_.insert(&socket);
    // The I/O thread signals whenever it lets go of its poll list; the wait is bounded in real
    // time because it guards a real thread, not a protocol timer.
    pollingChanged_.wait_for(guard, std::chrono::milliseconds(kSuspendWaitMs),
                             [&] { return !pollingSockets_.contains(&socket); });
}

void PathManager::resumeSocket(const BoundUDPSocket& socket) {
    std::lock_guard guard(lock_);
    suspendedSockets_.erase(&socket);
}

}  // namespace kx
