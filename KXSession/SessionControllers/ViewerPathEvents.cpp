// The viewer's reaction to its path manager's events: the record of the active path, the
// phase while reconnecting and back, the recovery after a loss, the standby relay beside a
// direct path and the direct-upgrade loop beside a relay. Events arrive through the ordered
// inbox with the id of the session whose manager raised them; those of another session are
// dropped. Nothing here waits: what must wait runs as a task of its own.

#include <cmath>

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

namespace {

// How often an unanswered standby failover looks for the host's answer: soon after one
// relay round trip, so that a live host is seen as recovered without a noticeable delay.
constexpr std::int64_t kFailoverAnswerCheckMs = 20;

std::string shortId(const std::string& sessionId) {
    return sessionId.substr(0, 8);
}

std::string kindWord(PathKind kind) {
    return std::string(wireString(kind));
}

std::string familyWord(IPFamily family) {
    return family == IPFamily::ipv6 ? "ipv6" : "ipv4";
}

std::string rttWord(double rttMs) {
    if (!std::isfinite(rttMs) || rttMs < 0) return "0";
    return std::to_string(static_cast<std::int64_t>(std::min(rttMs, 1e12)));
}

}  // namespace

Task<> KXViewerSessionController::withController(
    std::weak_ptr<KXViewerSessionController> weak,
    std::function<Task<>(KXViewerSessionController&)> body) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await body(*self);
}

void KXViewerSessionController::spawnTask(std::function<Task<>(KXViewerSessionController&)> body,
                                          const char* what) {
    spawnCatching(actorExecutor(), withController(weakSelf(this), std::move(body)), what);
}

Task<> KXViewerSessionController::afterDelay(
    std::weak_ptr<KXViewerSessionController> weak, CancelToken cancel, Timers* timers,
    std::int64_t ms, std::function<Task<>(KXViewerSessionController&)> body) {
    if (!co_await sleepFor(*timers, ms, cancel)) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    co_await body(*self);
}

CancelToken KXViewerSessionController::spawnAfter(
    std::int64_t ms, const CancelToken& sessionCancel,
    std::function<Task<>(KXViewerSessionController&)> body, const char* what) {
    CancelToken token;
    sessionCancel.onCancel([token] { token.cancel(); });
    spawnCatching(actorExecutor(), afterDelay(weakSelf(this), token, &timers_, ms, std::move(body)),
                  what);
    return token;
}

void KXViewerSessionController::restoreConnectedPhase(const ActiveViewerSession& session) {
    if (session.inputReadyRecorded)
        setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::inputReady), session.startTimeMs);
    else if (session.firstFrameRecorded)
        setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::firstFrame), session.startTimeMs);
}

// What follows a selection or a recovery of a path.
void KXViewerSessionController::afterPathSwitch(ActiveViewerSession& session, PathKind kind) {
    const std::string sessionId = session.sessionId;
    std::shared_ptr<WebRTCEngine> engine = session.webrtc;
    spawnCatching(
        actorExecutor(),
        [](std::shared_ptr<WebRTCEngine> engine) -> Task<> {
            try {
                co_await engine->allowLoopbackCandidate();
            } catch (const std::exception&) {
            }
        }(engine),
        "viewer loopback candidate");
    if (!session.sdpOfferSent)
        spawnTask(
            [sessionId](KXViewerSessionController& self) { return self.sendSdpOffer(sessionId); },
            "viewer sdp offer");
    if (kind == PathKind::relay) {
        startDirectUpgradeLoop(sessionId);
    } else {
        stopDirectUpgradeLoop(sessionId);
        spawnTask(
            [sessionId](KXViewerSessionController& self) {
                return self.requestHotStandbyRelay(sessionId);
            },
            "viewer hot standby");
    }
}

void KXViewerSessionController::awaitFailoverAnswer(ActiveViewerSession& session,
                                                    std::string relayPathId, IPFamily family) {
    if (session.failoverAnswerTask) session.failoverAnswerTask->cancel();
    CancelToken token;
    session.cancel.onCancel([token] { token.cancel(); });
    session.failoverAnswerTask = token;
    spawnCatching(actorExecutor(),
                  failoverAnswerWait(weakSelf(this), session.sessionId, std::move(relayPathId),
                                     family, token, &timers_),
                  "viewer failover answer");
}

Task<> KXViewerSessionController::failoverAnswerWait(std::weak_ptr<KXViewerSessionController> weak,
                                                     std::string sessionId, std::string relayPathId,
                                                     IPFamily family, CancelToken cancel,
                                                     Timers* timers) {
    while (co_await sleepFor(*timers, kFailoverAnswerCheckMs, cancel)) {
        auto self = weak.lock();
        if (!self) co_return;
        ActiveViewerSession* session = self->sessionWithId(sessionId);
        if (!session || !session->pathManager) co_return;
        PathManager& manager = *session->pathManager;
        // Left or lost meanwhile: the manager's next events tell what follows.
        if (manager.activePathId() != relayPathId || !manager.hasLiveActivePath()) {
            session->failoverAnswerTask.reset();
            co_return;
        }
        if (manager.awaitsRecoveryAnswer()) continue;
        session->failoverAnswerTask.reset();
        if (session->recoveryWatchdogTask) session->recoveryWatchdogTask->cancel();
        session->recoveryWatchdogTask.reset();
        self->log("viewer standby_relay_answered id=" + relayPathId);
        self->restoreConnectedPhase(*session);
        self->emit(viewerevent::Recovered{PathKind::relay, family});
        co_return;
    }
}

Task<> KXViewerSessionController::handlePathManagerEvent(std::string sessionId,
                                                         PathManagerEvent event) {
    if (!sessionWithId(sessionId)) {
        // A late event of an ended session's manager must not touch the next session.
        log("viewer path_event_dropped session=" + shortId(sessionId));
        co_return;
    }
    applyPathEvent(event);
}

Task<> KXViewerSessionController::handlePathManagerEvent(PathManagerEvent event) {
    applyPathEvent(event);
    co_return;
}

void KXViewerSessionController::applyPathEvent(const PathManagerEvent& event) {
    ActiveViewerSession* session = activeSession_ ? &*activeSession_ : nullptr;
    const std::string sessionId = session ? session->sessionId : std::string();
    const std::string current = session ? kindWord(session->lastPathKind) : "unknown";
    auto ago = [&](const std::string& pathId) {
        std::optional<std::int64_t> value;
        if (session && session->pathManager) value = session->pathManager->lastRecvAgoMs(pathId);
        return std::to_string(value.value_or(-1));
    };
    auto cancelWatchdog = [&] {
        if (session->recoveryWatchdogTask) session->recoveryWatchdogTask->cancel();
        session->recoveryWatchdogTask.reset();
    };
    // A selection, recovery or loss reports itself: an earlier failover's wait is moot.
    auto cancelFailoverWait = [&] {
        if (session->failoverAnswerTask) session->failoverAnswerTask->cancel();
        session->failoverAnswerTask.reset();
    };

    if (const auto* selected = event.as<PathManagerEvent::PathSelected>()) {
        log("viewer path_switch event=selected from=" + current +
            " to=" + kindWord(selected->kind) + " id=" + selected->pathId +
            " family=" + familyWord(selected->family) + " rtt=" + rttWord(selected->rttMs) + "ms");
        if (session) {
            cancelWatchdog();
            cancelFailoverWait();
            session->lastPathKind = selected->kind;
            session->lastPathFamily = selected->family;
            session->lastRttMs = selected->rttMs;
        }
        emit(viewerevent::PathSelected{selected->kind, selected->family, selected->rttMs});
        if (session && sessionWithId(sessionId)) afterPathSwitch(*session, selected->kind);
    } else if (const auto* recovered = event.as<PathManagerEvent::Recovered>()) {
        log("viewer path_switch event=recovered from=" + current +
            " to=" + kindWord(recovered->kind) + " id=" + recovered->pathId +
            " family=" + familyWord(recovered->family));
        if (session) {
            cancelWatchdog();
            cancelFailoverWait();
            session->lastPathKind = recovered->kind;
            session->lastPathFamily = recovered->family;
            restoreConnectedPhase(*session);
        }
        emit(viewerevent::Recovered{recovered->kind, recovered->family});
        if (session && sessionWithId(sessionId)) afterPathSwitch(*session, recovered->kind);
    } else if (const auto* failover = event.as<PathManagerEvent::StandbyFailover>()) {
        const std::string reason =
            failover->isGuardRollback ? "direct_upgrade_guard_rollback" : "standby_failover";
        log("viewer path_lost id=" + failover->lostPathId + " kind=" + current +
            " reason=" + reason + " lastRecvAgoMs=" + std::to_string(failover->lastRecvAgoMs));
        log("viewer path_switch event=" + reason + " from=" + current +
            " to=relay id=" + failover->relayPathId + " family=" + familyWord(failover->family) +
            " guardRollback=" + (failover->isGuardRollback ? "true" : "false"));
        if (session) {
            // A host that is gone must not look reachable: until it answers on the relay the
            // session is not recovered, and a running recovery watchdog keeps running.
            const bool unanswered =
                session->pathManager && session->pathManager->awaitsRecoveryAnswer();
            if (!unanswered) cancelWatchdog();
            session->lastPathKind = PathKind::relay;
            session->lastPathFamily = failover->family;
            if (unanswered)
                awaitFailoverAnswer(*session, failover->relayPathId, failover->family);
            else
                restoreConnectedPhase(*session);
            startDirectUpgradeLoop(sessionId);
            if (unanswered) return;
        }
        emit(viewerevent::Recovered{PathKind::relay, failover->family});
    } else if (const auto* degraded = event.as<PathManagerEvent::Degraded>()) {
        log("viewer path_degraded id=" + degraded->pathId + " kind=" + current +
            " lastRecvAgoMs=" + ago(degraded->pathId));
        emit(viewerevent::Degraded{});
    } else if (const auto* lost = event.as<PathManagerEvent::Lost>()) {
        log("viewer path_lost id=" + lost->pathId + " kind=" + current + " reason=" + lost->reason +
            " lastRecvAgoMs=" + ago(lost->pathId));
        if (session) cancelFailoverWait();
        enterBackgroundOrInterrupt();
        if (session && (session = sessionWithId(sessionId)))
            setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::reconnecting),
                     session->startTimeMs);
        emit(viewerevent::Reconnecting{});
        spawnTask([pathId = lost->pathId, reason = lost->reason](
                      KXViewerSessionController& self) { return self.recoverPath(pathId, reason); },
                  "viewer path recovery");
    } else {
        handleRelayPathEvent(session, event);
    }
}

}  // namespace kx
