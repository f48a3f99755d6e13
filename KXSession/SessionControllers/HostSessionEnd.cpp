// The host's session end in its fixed order (tasks, events, the peer, the server, workers,
// sockets, the log entry, `Ended`), the ends kept for a server that missed them, and what a
// signaling reconnect sends.

#include <algorithm>
#include <exception>
#include <utility>

#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "KXSession/UUID.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {

using namespace hostcontroller;

// ---------------------------------------------------------------- session end

void KXHostSessionController::keepDeferredEnd(DeferredSessionEnd end) {
    deferredEnds_.push_back(std::move(end));
    while (deferredEnds_.size() > maxDeferredSessionEnds) deferredEnds_.pop_front();
}

// A store that does not answer must not hold up the end (or the start) of a session: the entry
// is given up after the send deadline, and logged.
Task<> KXHostSessionController::appendLogBounded(ConnectionLogEntry entry) {
    std::string failure;
    try {
        co_await withDeadline(deps_.store->appendLog(std::move(entry)), timers_, deadlineMs());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty()) log("host connection_log_failed what=" + failure);
}

Task<> KXHostSessionController::stopSession(SessionEndReason reason, bool notifyPeer,
                                            std::optional<std::string> peerName) {
    directAudioIngress_.clear();
    directPlayoutBridge_.clear();
    directVideoIngress_.clear();
    if (!activeSession_) co_return;
    const CancelToken stopDone;
    runningStop_ = stopDone;
    ActiveHostSession session = std::move(*activeSession_);
    const std::string reasonText(wireString(reason));
    if (session.activeRelayAllocationId)
        log("host relay_release alloc=" + std::to_string(*session.activeRelayAllocationId) +
            " reason=" + reasonText);
    log("host session_end reason=" + reasonText +
        " lastPath=" + pathKindWord(session.lastPathKind));
    activeSession_.reset();

    if (session.punchReadyWaiter) session.punchReadyWaiter->resume(std::nullopt);
    session.cancel.cancel();
    if (session.negotiationWatchdog) session.negotiationWatchdog->cancel();
    if (session.lostWatchdogTask) session.lostWatchdogTask->cancel();
    if (session.phaseAProbeTask) session.phaseAProbeTask->cancel();
    if (session.directUpgradeProbeTask) session.directUpgradeProbeTask->cancel();
    if (session.statsTask) session.statsTask->cancel();
    if (session.fileTransferIdleClearTask) session.fileTransferIdleClearTask->cancel();
    if (session.phaseBCancelFlag) session.phaseBCancelFlag->cancel();
    if (session.phaseBTask) session.phaseBTask->cancel();
    if (session.relayFallbackTask) session.relayFallbackTask->cancel();

    emit(hostevent::ReleaseAll{});
    emit(hostevent::MicStateChanged{false});

    if (notifyPeer) {
        try {
            session.webrtc->sendText(KXJSONCoding::makeEncoder().encode(
                                         ControlChannelMessage::end(ControlEnd{reason, peerName})),
                                     "control");
        } catch (const std::exception&) {
        }
        std::optional<SealedEnvelope> sealed;
        try {
            sealed =
                session.sealed.seal(SealedMessage::sessionEnd(SessionEndBody{reason, peerName}));
        } catch (const std::exception&) {
        }
        if (sealed) co_await sendPeerPayload(session.viewerId, PeerPayload(std::move(*sealed)));
    }

    const std::int64_t endedAtMs = deps_.wallNowMs();
    const bool reported = co_await sendSignaling(
        SessionEndedBody{session.sessionId, reasonText, std::nullopt, std::nullopt});
    if (reported)
        std::erase_if(deferredEnds_, [&](const DeferredSessionEnd& end) {
            return end.sessionId == session.sessionId;
        });
    else
        keepDeferredEnd({session.sessionId, reason, endedAtMs});

    // A punch run still writing from a socket must end (it polls the cancel flag) before the
    // socket's descriptor may be closed and reused; so must the path manager's I/O thread.
    co_await waitForPunchWorkers(session.punchWorkers);
    session.webrtc->close();
    session.bridge->stop();
    session.pathManager->stop();
    for (const PunchWorker& worker : session.punchWorkers)
        if (worker.lentSocket) worker.lentSocket->close();
    for (auto* socket : {&session.primarySocket, &session.lanSocket, &session.ipv6Socket})
        if (*socket) (*socket)->close();
    for (auto& socket : session.retiredSockets)
        if (socket) socket->close();

    ConnectionLogEntry entry;
    entry.id = UUID::random();
    entry.timestampMs = deps_.wallNowMs();
    entry.deviceId = session.viewerId;
    entry.deviceName = session.viewerName;
    entry.summary = "sessionEnded:" + reasonText;
    entry.eventKind = ConnectionLogEventKind::sessionEnded;
    entry.endReason = reason;
    if (reason == SessionEndReason::takenOver) entry.takeoverPeerName = peerName;
    co_await appendLogBounded(std::move(entry));
    emit(hostevent::Ended{reason});
    stopDone.cancel();
}

Task<> KXHostSessionController::stopSessionIfCurrent(std::string sessionId, SessionEndReason reason,
                                                     bool notifyPeer,
                                                     std::optional<std::string> peerName) {
    if (sessionWithId(sessionId)) {
        co_await stopSession(reason, notifyPeer, std::move(peerName));
        co_return;
    }
    cancelReservation(sessionId, reason);
}

Task<> KXHostSessionController::handleSignalingReconnected() {
    if (activeSession_) {
        const std::string sessionId = activeSession_->sessionId;
        log("host session_heartbeat_sent session=" + shortId(sessionId) +
            " reason=signaling_reconnected");
        co_await sendSignaling(SessionHeartbeatBody{sessionId});
    }
    // Oldest first; only the record that was sent is cleared.
    while (!deferredEnds_.empty()) {
        const DeferredSessionEnd record = deferredEnds_.front();
        const std::string reasonText(wireString(record.reason));
        const bool sent = co_await sendSignaling(
            SessionEndedBody{record.sessionId, reasonText, record.endedAtMs, true});
        if (!sent) break;
        auto it = std::find(deferredEnds_.begin(), deferredEnds_.end(), record);
        if (it != deferredEnds_.end()) deferredEnds_.erase(it);
        log("host session_ended_deferred_sent session=" + shortId(record.sessionId) +
            " reason=" + reasonText);
    }
}

}  // namespace kx
