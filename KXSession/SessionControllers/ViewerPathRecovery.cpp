// The viewer's answer to a lost path and to a change of its own network: a switch to a
// standby relay when one is bound, a fresh probe of the local network with new sockets and a
// new description for the host, a new path plan, and a watchdog that asks for a relay midway
// and ends the session when the recovery time is up. Also the delayed closing of the sockets
// a session no longer uses, and the standby relay beside a direct path.
//
// Elapsed times are taken on the monotonic clock, so a step of the wall clock neither ends a
// recovery early nor stretches it. One recovery runs per session; the guard names the
// session, so a recovery of an ended session never holds up the next one.

#include <cmath>
#include <cstdio>

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

constexpr std::int64_t kWatchdogTickMs = 200;

}  // namespace

bool KXViewerSessionController::onRelay(const ActiveViewerSession& session) const {
    return session.pathManager->hasLiveActivePath() &&
           session.pathManager->activePathKind() == PathKind::relay;
}

// ---------------------------------------------------------------- network change

Task<> KXViewerSessionController::handleNetworkChanged() {
    clearCachedPreprobe();
    if (!activeSession_) {
        if (pendingSessionId_)
            networkChangedDuringConnect_ = *pendingSessionId_;  // recovered right after setup
        else
            co_await preprobeLocalNetwork();
        co_return;
    }
    const std::string sessionId = activeSession_->sessionId;
    if (onRelay(*activeSession_)) {
        co_await reprobeAfterNetworkChange(sessionId);
        co_return;
    }
    co_await recoverPath(std::nullopt, "network_change");
}

// ---------------------------------------------------------------- recovery

Task<std::optional<std::vector<LocalProbeContext::SocketRef>>>
KXViewerSessionController::reprobeSessionNetwork(std::string sessionId, std::int64_t attempt,
                                                 bool onlyOnRelay) {
    auto [reflectors, publicStun] = co_await serverStunLists(*deps_.transport);
    std::optional<LocalProbeContext> context =
        co_await probeLocalNetwork(attempt, config_.loopbackOnlyForTesting, std::move(reflectors),
                                   std::move(publicStun), deps_.probeEnvironment);
    ActiveViewerSession* session = sessionWithId(sessionId);
    // Dropped, the context closes what it opened.
    if (!context || !session || (onlyOnRelay && !onRelay(*session))) co_return std::nullopt;
    std::vector<LocalProbeContext::SocketRef> old;
    for (const auto& socket : {session->primarySocket, session->lanSocket, session->ipv6Socket})
        if (socket) old.push_back(socket);
    session->interfaceName = context->interfaceName;
    session->primarySocket = std::move(context->primarySocket);
    session->lanSocket = std::move(context->lanSocket);
    session->ipv6Socket = std::move(context->ipv6Socket);
    session->stunDescriptors = context->stunDescriptors;
    session->localNetInfo = context->netInfo;
    session->currentAttempt = attempt;
    co_return old;
}

Task<> KXViewerSessionController::recoverPath(std::optional<std::string> lostPathId,
                                              std::string reason) {
    if (!activeSession_ || recoveringPathSessionId_ == activeSession_->sessionId) co_return;
    const std::string sessionId = activeSession_->sessionId;
    recoveringPathSessionId_ = sessionId;
    auto done = [this, sessionId] {
        if (recoveringPathSessionId_ == sessionId) recoveringPathSessionId_.reset();
    };
    startRecoveryWatchdog(sessionId);
    ActiveViewerSession* session = sessionWithId(sessionId);
    PathManager& manager = *session->pathManager;
    if (!manager.hasLiveActivePath()) {
        if (auto standby = manager.standbyRelayPathId()) {
            log("viewer recover_immediate_standby_relay id=" + *standby + " reason=" + reason);
            nominate(manager, *standby);
        }
    }
    if (lostPathId) {
        try {
            co_await sendSealed(SealedMessage::pathLost(PathLostBody{*lostPathId, reason}));
        } catch (const std::exception&) {
        }
    }
    session = sessionWithId(sessionId);
    if (!session) co_return done();
    const std::int64_t attempt = session->currentAttempt + 1;
    std::optional<std::vector<LocalProbeContext::SocketRef>> old =
        co_await reprobeSessionNetwork(sessionId, attempt, false);
    if (!old) co_return done();
    retireSockets(std::move(*old), sessionId);
    session = sessionWithId(sessionId);
    const NetInfoBody info = session->localNetInfo;
    try {
        co_await sendSealed(SealedMessage::netInfo(info));
    } catch (const std::exception&) {
    }
    session = sessionWithId(sessionId);
    if (session && session->hostNetInfo)
        co_await executePathPlan(sessionId, *session->hostNetInfo, attempt);
    done();
}

// ---------------------------------------------------------------- watchdog

void KXViewerSessionController::startRecoveryWatchdog(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || session->recoveryWatchdogTask) return;
    const auto totalMs =
        static_cast<std::int64_t>(std::llround(config_.recoveryTotalTimeoutSeconds * 1000));
    const std::int64_t midpointMs = totalMs * 45 / 100;
    CancelToken token;
    session->cancel.onCancel([token] { token.cancel(); });
    session->recoveryWatchdogTask = token;
    spawnCatching(actorExecutor(),
                  recoveryWatchdog(weakSelf(this), sessionId, token, &timers_, midpointMs, totalMs),
                  "viewer recovery watchdog");
}

Task<> KXViewerSessionController::recoveryWatchdog(std::weak_ptr<KXViewerSessionController> weak,
                                                   std::string sessionId, CancelToken cancel,
                                                   Timers* timers, std::int64_t midpointMs,
                                                   std::int64_t totalMs) {
    std::int64_t startedAt;
    {
        auto self = weak.lock();
        if (!self) co_return;
        startedAt = self->monoNow();
    }
    bool midpointDone = false;
    while (co_await sleepFor(*timers, kWatchdogTickMs, cancel)) {
        auto self = weak.lock();
        if (!self) co_return;
        const std::int64_t elapsed = self->monoNow() - startedAt;
        const WatchdogVerdict verdict = co_await self->runRecoveryWatchdog(
            sessionId, midpointDone, double(elapsed) / 1000.0, double(midpointMs) / 1000.0,
            double(totalMs) / 1000.0);
        if (verdict == WatchdogVerdict::stop) co_return;
        if (verdict == WatchdogVerdict::timedOut) {
            if (self->sessionWithId(sessionId))
                co_await self->disconnect(SessionEndReason::noPath, true, true, std::nullopt);
            co_return;
        }
        if (verdict == WatchdogVerdict::midpointDone) midpointDone = true;
    }
}

Task<KXViewerSessionController::WatchdogVerdict> KXViewerSessionController::runRecoveryWatchdog(
    std::string sessionId, bool midpointDone, double elapsedSec, double midpointSec,
    double totalSec) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return WatchdogVerdict::stop;
    PathManager& manager = *session->pathManager;
    // A path selected since the loss counts only once the host answered on it.
    if (manager.hasLiveActivePath() && !manager.awaitsRecoveryAnswer()) {
        session->recoveryWatchdogTask.reset();
        co_return WatchdogVerdict::stop;
    }
    bool midpointNow = false;
    if (!midpointDone && elapsedSec >= midpointSec &&
        session->relayPolicy == RelayUserPolicy::automatic) {
        midpointNow = true;
        if (auto standby = manager.standbyRelayPathId()) {
            log("viewer recovery_midpoint_nominate_relay id=" + *standby);
            nominate(manager, *standby);
        } else if (!session->relayRequested) {
            co_await requestRelay(sessionId, "recovery_midpoint", std::nullopt);
        }
        session = sessionWithId(sessionId);
        if (!session) co_return WatchdogVerdict::stop;
    }
    if (elapsedSec >= totalSec) {
        session->recoveryWatchdogTask.reset();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", elapsedSec);
        log(std::string("viewer recovery_timeout elapsedSec=") + seconds);
        co_return WatchdogVerdict::timedOut;
    }
    co_return midpointNow ? WatchdogVerdict::midpointDone : WatchdogVerdict::keepGoing;
}

// ---------------------------------------------------------------- socket retirement

void KXViewerSessionController::retireSockets(std::vector<LocalProbeContext::SocketRef> sockets,
                                              std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (sockets.empty() || !session) return;
    for (const auto& socket : sockets) session->retiredSockets.push_back(socket);
    // The plan that follows must move onto the new sockets, not re-nominate a path of these.
    if (session->pathManager) session->pathManager->setRetiringSockets(session->retiredSockets);
    const std::int64_t delayMs = std::max<std::int64_t>(
        10, std::llround(std::min(config_.socketRetireDelaySeconds, 86400.0) * 1000));
    // Never cancelled: whatever happens to the session, these sockets get closed.
    spawnAfter(
        delayMs, CancelToken(),
        [sockets = std::move(sockets), sessionId](KXViewerSessionController& self) -> Task<> {
            self.cleanUpRetiredSockets(sockets, sessionId);
            co_return;
        },
        "viewer socket retirement");
}

void KXViewerSessionController::cleanUpRetiredSockets(
    std::vector<LocalProbeContext::SocketRef> sockets, std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) {
        for (const auto& socket : sockets) closeWhenFree(socket);
        return;
    }
    PathManager& manager = *session->pathManager;
    PathManager::SocketSet identities;
    for (const auto& socket : sockets) identities.insert(socket.get());
    const int removed = manager.removePathsOnSockets(identities);
    for (const auto& socket : sockets) {
        if (manager.hasPathOnSocket(*socket)) continue;  // the active path: the manager's
        if (isLent(socket.get())) {
            closeWhenFree(socket);
            continue;
        }
        // Closed only once the manager's I/O thread has let go of it.
        manager.suspendSocket(*socket);
        socket->close();
        manager.resumeSocket(*socket);
    }
    std::erase_if(session->retiredSockets,
                  [&](const auto& socket) { return identities.contains(socket.get()); });
    manager.setRetiringSockets(session->retiredSockets);
    if (removed > 0)
        log("viewer retired_sockets_cleaned sockets=" + std::to_string(sockets.size()) +
            " removedPaths=" + std::to_string(removed) +
            " remainingPaths=" + std::to_string(manager.metrics().size()));
}

// ---------------------------------------------------------------- standby relay

Task<> KXViewerSessionController::requestHotStandbyRelay(std::string sessionId) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!enableHotStandbyRelay_ || !session || session->relayPolicy != RelayUserPolicy::automatic ||
        session->hotStandbyRequested || session->relayRequested || session->activeRelayAllocationId)
        co_return;
    // Asked once per session; a failed send is retried by the request itself.
    session->hotStandbyRequested = true;
    co_await requestRelay(sessionId, "hot_standby", std::nullopt);
}

}  // namespace kx
