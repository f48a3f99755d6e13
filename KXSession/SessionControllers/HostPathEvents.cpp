// The host's path events, bound to the session id they belong to: path switches, loss with
// the lost-path watchdog, relay binds and rejections, the direct-upgrade probe beside a relay,
// and the retirement of replaced sockets once the path manager's I/O thread has let go.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "protocol/WireEnum.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

using namespace hostcontroller;

// ---------------------------------------------------------------- watchdog and retirement

void KXHostSessionController::armLostWatchdog(const std::string& sessionId,
                                              const std::string& reason) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) return;
    if (session->lostWatchdogTask) session->lostWatchdogTask->cancel();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", config_.lostWatchdogSeconds);
    log("host lost_watchdog_armed reason=" + reason + " timeoutSec=" + seconds);
    CancelToken cancel;
    session->lostWatchdogTask = cancel;
    spawnCatching(
        actorExecutor(),
        noPathWatchdog(
            weakSelf(this), sessionId, cancel, &timers_,
            std::max<std::int64_t>(toMs(config_.lostWatchdogSeconds), 100),
            [](const ActiveHostSession& session) { return session.isPathLost; }, std::nullopt),
        "host lost watchdog");
}

Task<> KXHostSessionController::noPathWatchdog(std::weak_ptr<KXHostSessionController> weak,
                                               std::string sessionId, CancelToken cancel,
                                               Timers* timers, std::int64_t ms,
                                               bool (*stillDue)(const ActiveHostSession&),
                                               std::optional<std::string> timeoutLine) {
    if (!co_await sleepFor(*timers, ms, cancel)) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    ActiveHostSession* session = self->sessionWithId(sessionId);
    if (!session || !stillDue(*session)) co_return;
    if (timeoutLine) self->log(*timeoutLine);
    co_await self->stopSessionIfCurrent(sessionId, SessionEndReason::noPath, true, std::nullopt);
}

void KXHostSessionController::retireSockets(std::vector<LocalProbeContext::SocketRef> sockets,
                                            const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (sockets.empty() || !session) return;
    for (const auto& socket : sockets) session->retiredSockets.push_back(socket);
    spawnCatching(actorExecutor(),
                  retireTimer(weakSelf(this), sessionId, std::move(sockets), &timers_,
                              std::max<std::int64_t>(toMs(config_.socketRetireDelaySeconds), 10)),
                  "host socket retirement");
}

Task<> KXHostSessionController::retireTimer(std::weak_ptr<KXHostSessionController> weak,
                                            std::string sessionId,
                                            std::vector<LocalProbeContext::SocketRef> sockets,
                                            Timers* timers, std::int64_t ms) {
    co_await sleepFor(*timers, ms, CancelToken());
    if (auto self = weak.lock()) self->cleanUpRetiredSockets(std::move(sockets), sessionId);
}

void KXHostSessionController::cleanUpRetiredSockets(
    std::vector<LocalProbeContext::SocketRef> sockets, const std::string& sessionId) {
    PathManager::SocketSet identities;
    for (const auto& socket : sockets) identities.insert(socket.get());
    cleanUpRetiredSockets(identities, std::move(sockets), sessionId);
}

void KXHostSessionController::cleanUpRetiredSockets(
    const PathManager::SocketSet& identities, std::vector<LocalProbeContext::SocketRef> sockets,
    const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) {
        // Ended or replaced: the ended session's record still lists these sockets, and
        // stopSession closes them once its path manager has stopped polling them (and a lent
        // one once its punch run has ended).
        return;
    }
    PathManager& manager = *session->pathManager;
    const int removed = manager.removePathsOnSockets(identities);
    // A socket on loan is closed by its punch run's end instead.
    for (const auto& socket : sockets)
        if (!manager.hasPathOnSocket(*socket) && !isSocketOnLoan(session->punchWorkers, *socket))
            closeOffTheIOThread(manager, *socket);
    std::erase_if(session->retiredSockets,
                  [&](const auto& socket) { return identities.contains(socket.get()); });
    if (removed > 0)
        log("host retired_sockets_cleaned sockets=" + std::to_string(sockets.size()) +
            " removedPaths=" + std::to_string(removed) +
            " remainingPaths=" + std::to_string(session->pathManager->metrics().size()));
}

void KXHostSessionController::postPathEvent(std::string sessionId, PathManagerEvent event) {
    postOrdered(
        box_, kPathSource,
        [sessionId = std::move(sessionId), event = std::move(event)](
            KXHostSessionController& self) { return self.handlePathEvent(sessionId, event); });
}

Task<> KXHostSessionController::handlePathEvent(std::string sessionId, PathManagerEvent event) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) {
        // A late event of an ended session's manager must not touch the next session.
        log("host path_event_dropped session=" + shortId(sessionId));
        co_return;
    }
    auto lastRecv = [&](const std::string& pathId) {
        return std::to_string(session->pathManager->lastRecvAgoMs(pathId).value_or(-1));
    };
    if (const auto* selected = event.as<PathManagerEvent::PathSelected>()) {
        handlePathSwitch(*session, selected->pathId, selected->kind, selected->family,
                         selected->rttMs);
        emit(hostevent::PathSelected{selected->kind, selected->family, selected->rttMs});
    } else if (const auto* recovered = event.as<PathManagerEvent::Recovered>()) {
        handlePathSwitch(*session, recovered->pathId, recovered->kind, recovered->family,
                         std::nullopt);
        emit(hostevent::Recovered{recovered->kind, recovered->family});
    } else if (const auto* degraded = event.as<PathManagerEvent::Degraded>()) {
        log("host path_degraded id=" + degraded->pathId + " kind=" +
            pathKindWord(session->lastPathKind) + " lastRecvAgoMs=" + lastRecv(degraded->pathId));
        emit(hostevent::Degraded{});
    } else if (const auto* lost = event.as<PathManagerEvent::Lost>()) {
        log("host path_lost id=" + lost->pathId + " kind=" + pathKindWord(session->lastPathKind) +
            " reason=" + lost->reason + " lastRecvAgoMs=" + lastRecv(lost->pathId));
        session->isPathLost = true;
        armLostWatchdog(sessionId, "path_lost");
        emit(hostevent::ReleaseAll{});
        emit(hostevent::Reconnecting{});
    } else if (const auto* bound = event.as<PathManagerEvent::RelayBound>()) {
        log("host relay_bound id=" + bound->pathId +
            " alloc=" + std::to_string(bound->allocationId) +
            " remaining=" + std::to_string(bound->remainingBytes));
        if (session->activeRelayAllocationId != bound->allocationId) {
            const int removed = session->pathManager->removeRelayPaths(bound->allocationId);
            session->replacedRelayAllocationIds.erase(bound->allocationId);
            log("host relay_bound_stale_removed alloc=" + std::to_string(bound->allocationId) +
                " activeAlloc=" + std::to_string(session->activeRelayAllocationId.value_or(0)) +
                " removedPaths=" + std::to_string(removed));
            co_return;
        }
        removeReplacedRelayPaths();
        if (session->isPathLost) armLostWatchdog(sessionId, "relay_bound");
        if (!session->pathManager->hasLiveActivePath())
            session->pathManager->probeBoundPaths(false);
    } else if (const auto* rejected = event.as<PathManagerEvent::RelayBindRejected>()) {
        log("host relay_bind_rejected id=" + rejected->pathId + " alloc=" +
            std::to_string(rejected->allocationId) + " status=" + std::to_string(rejected->status) +
            " wasActive=" + (rejected->wasActive ? "true" : "false"));
        const int removed = session->pathManager->removeRelayPaths(rejected->allocationId);
        session->replacedRelayAllocationIds.erase(rejected->allocationId);
        if (session->activeRelayAllocationId == rejected->allocationId)
            session->activeRelayAllocationId.reset();
        log("host relay_rejected_removed alloc=" + std::to_string(rejected->allocationId) +
            " removedPaths=" + std::to_string(removed));
    }
    // A standby failover is the viewer's business.
}

void KXHostSessionController::handlePathSwitch(ActiveHostSession& session,
                                               const std::string& pathId, PathKind kind,
                                               IPFamily family, std::optional<double> rttMs) {
    std::string line = std::string("host path_switch event=") + (rttMs ? "selected" : "recovered") +
                       " from=" + pathKindWord(session.lastPathKind) + " to=" + pathKindWord(kind) +
                       " id=" + pathId + " family=" + std::string(wireString(family));
    if (rttMs) line += " rtt=" + std::to_string(static_cast<std::int64_t>(*rttMs)) + "ms";
    log(line);
    if (session.negotiationWatchdog) session.negotiationWatchdog->cancel();
    session.negotiationWatchdog.reset();
    session.isPathLost = false;
    if (session.lostWatchdogTask) session.lostWatchdogTask->cancel();
    session.lostWatchdogTask.reset();
    session.lastPathKind = kind;
    session.lastPathFamily = family;
    if (rttMs) session.lastRttMs = *rttMs;
    applyVideoLimits(session, rttMs ? "path_selected" : "path_recovered");
    // Frames lost on the old path leave the viewer nothing to decode from until a key frame.
    if (session.webrtc) session.webrtc->requestHostKeyFrame();
    spawnCatching(actorExecutor(), activateLoopback(weakSelf(this), session.webrtc),
                  "host loopback candidate");
    if (kind == PathKind::relay) {
        startDirectUpgradeProbe(session.sessionId);
    } else {
        if (session.phaseBCancelFlag) session.phaseBCancelFlag->cancel();
        if (session.phaseBTask) session.phaseBTask->cancel();
        if (session.directUpgradeProbeTask) session.directUpgradeProbeTask->cancel();
        session.directUpgradeProbeTask.reset();
    }
    removeReplacedRelayPaths();
}

// Its failure is left alone (the engine keeps the candidate) but written down.
Task<> KXHostSessionController::activateLoopback(std::weak_ptr<KXHostSessionController> weak,
                                                 std::shared_ptr<WebRTCEngine> engine) {
    std::string failure;
    try {
        co_await engine->allowLoopbackCandidate();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure.empty()) co_return;
    if (auto self = weak.lock()) self->log("host loopback_candidate_failed what=" + failure);
}

void KXHostSessionController::removeReplacedRelayPaths() {
    if (!activeSession_ || activeSession_->replacedRelayAllocationIds.empty()) return;
    ActiveHostSession& session = *activeSession_;
    const std::optional<std::uint64_t> onActivePath =
        session.pathManager->activeRelayAllocationId();
    for (auto it = session.replacedRelayAllocationIds.begin();
         it != session.replacedRelayAllocationIds.end();) {
        const std::uint64_t id = *it;
        if (id == session.activeRelayAllocationId || id == onActivePath) {
            ++it;
            continue;
        }
        const int removed = session.pathManager->removeRelayPaths(id);
        it = session.replacedRelayAllocationIds.erase(it);
        log("host relay_replaced_removed oldAlloc=" + std::to_string(id) +
            " activeAlloc=" + std::to_string(session.activeRelayAllocationId.value_or(0)) +
            " removedPaths=" + std::to_string(removed));
    }
}

void KXHostSessionController::startDirectUpgradeProbe(const std::string& sessionId) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session || session->directUpgradeProbeTask) return;
    CancelToken cancel;
    session->directUpgradeProbeTask = cancel;
    spawnCatching(
        actorExecutor(),
        directUpgradeProbeLoop(weakSelf(this), sessionId, session->pathManager, cancel, &timers_),
        "host direct upgrade probe");
}

// One probe on every direct candidate at once and every 2.5 s while the session runs over a
// relay.
Task<> KXHostSessionController::directUpgradeProbeLoop(std::weak_ptr<KXHostSessionController> weak,
                                                       std::string sessionId,
                                                       std::weak_ptr<PathManager> weakManager,
                                                       CancelToken cancel, Timers* timers) {
    while (!cancel.isCancelled()) {
        {
            auto self = weak.lock();
            auto manager = weakManager.lock();
            if (!self || !manager || !self->sessionWithId(sessionId)) co_return;
            if (manager->isActivePathDirect()) co_return;
            manager->probeAllPaths();
        }
        co_await sleepFor(*timers, 2500, cancel);
    }
}

}  // namespace kx
