// The viewer's session end: relay releases, the release of input and the end message on the
// channel, the engine and path manager closed, the ends kept for a reconnect, and `Ended`.

#include <algorithm>
#include <utility>

#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace kx {

using namespace viewercontroller;

// ---------------------------------------------------------------- end

Task<> KXViewerSessionController::sendRelayReleases(std::vector<std::uint64_t> ids,
                                                    std::string reasonText,
                                                    std::vector<std::uint64_t>* unsent) {
    for (std::uint64_t id : ids) {
        log("viewer relay_release alloc=" + std::to_string(id) + " reason=" + reasonText);
        if (!co_await sendSignalingBody(RelayReleaseBody{id})) unsent->push_back(id);
    }
}

Task<> KXViewerSessionController::disconnect(SessionEndReason reason, bool emitEnded,
                                             bool notifyPeer, std::optional<std::string> peerName) {
    respondToRelayDecision(false);
    directMicIngress_->clear();
    directPlayoutBridge_->clear();
    if (!activeSession_) {
        // A connect still being set up ends here; one that has already ended was reported once
        // and stays as it ended.
        const auto phase = currentPhase_.value;
        if (emitEnded && phase != ViewerSessionPhase::Case::idle &&
            phase != ViewerSessionPhase::Case::ended) {
            if (reason == SessionEndReason::takenOver) emit(viewerevent::TakenOver{peerName});
            setPhase(ViewerSessionPhase::ended(reason), pendingStartMs_);
            emit(viewerevent::Ended{reason});
        }
        co_return;
    }
    ActiveViewerSession session = std::move(*activeSession_);
    activeSession_.reset();
    if (recoveringPathSessionId_ == session.sessionId) recoveringPathSessionId_.reset();
    session.cancel.cancel();
    if (session.pathTask) session.pathTask->cancel();
    if (session.recoveryWatchdogTask) session.recoveryWatchdogTask->cancel();
    if (session.directUpgradeTask) session.directUpgradeTask->cancel();
    if (session.relayRetryTask) session.relayRetryTask->cancel();
    if (session.relayFallbackTask) session.relayFallbackTask->cancel();
    for (const auto& [id, task] : session.relayRenewalTasks) task.cancel();
    if (session.statsTask) session.statsTask->cancel();
    if (session.punchReadyWaiter) session.punchReadyWaiter->waiter->resume(std::nullopt);
    session.punchReadyWaiter.reset();

    const std::string reasonText(wireString(reason));
    std::vector<std::uint64_t> releases;
    if (session.activeRelayAllocationId) releases.push_back(*session.activeRelayAllocationId);
    for (std::uint64_t id : session.replacedRelayAllocationIds)
        if (std::find(releases.begin(), releases.end(), id) == releases.end())
            releases.push_back(id);
    std::erase_if(releases,
                  [&](std::uint64_t id) { return session.releasedRelayAllocationIds.count(id); });
    std::vector<std::uint64_t> unsentReleases;
    co_await sendRelayReleases(releases, reasonText, &unsentReleases);

    log("viewer session_end reason=" + reasonText +
        " lastPath=" + std::string(wireString(session.lastPathKind)));

    try {
        session.webrtc->sendText(KXJSONCoding::encode(InputChannelMessage::releaseAll()), "input");
    } catch (const std::exception&) {
    }
    session.webrtc->setLocalAudioEnabled(false);
    if (notifyPeer) {
        try {
            session.webrtc->sendText(
                KXJSONCoding::encode(ControlChannelMessage::end(ControlEnd{reason, std::nullopt})),
                "control");
        } catch (const std::exception&) {
        }
        std::optional<SealedEnvelope> envelope;
        try {
            envelope = session.sealed->seal(
                SealedMessage::sessionEnd(SessionEndBody{reason, std::nullopt}));
        } catch (const std::exception&) {
        }
        if (envelope) co_await sendPeerPayload(session.host.deviceId, PeerPayload(*envelope));
    }

    const std::int64_t endedAtMs = wallNow();
    const bool reported = co_await sendSignalingBody(
        SessionEndedBody{session.sessionId, reasonText, std::nullopt, std::nullopt});
    if (reported && unsentReleases.empty()) {
        if (pendingDeferredSessionEnd_ &&
            pendingDeferredSessionEnd_->sessionId == session.sessionId)
            pendingDeferredSessionEnd_.reset();
    } else {
        // Releases of an older deferred end are kept too: the server must hear of each.
        std::vector<std::uint64_t> keep = std::move(unsentReleases);
        if (pendingDeferredSessionEnd_)
            for (std::uint64_t id : pendingDeferredSessionEnd_->unsentRelayReleases)
                if (std::find(keep.begin(), keep.end(), id) == keep.end()) keep.push_back(id);
        pendingDeferredSessionEnd_ =
            DeferredSessionEnd{session.sessionId, reason, endedAtMs, std::move(keep), reported};
        if (!reported)
            log("viewer session_ended_deferred_queued session=" + shortId(session.sessionId) +
                " reason=" + reasonText);
    }

    session.webrtc->close();
    session.bridge->stop();
    // A socket lent to a punch run stays open under it: its paths go first, so that the
    // manager's stop does not close it, and the run's return closes it.
    PathManager::SocketSet lent;
    for (const auto& [socket, loan] : lentSockets_) lent.insert(socket);
    session.pathManager->removePathsOnSockets(lent);
    session.pathManager->stop();
    for (const auto& socket : {session.primarySocket, session.lanSocket, session.ipv6Socket})
        closeWhenFree(socket);
    for (const auto& socket : session.retiredSockets) closeWhenFree(socket);

    if (emitEnded) {
        if (reason == SessionEndReason::takenOver) emit(viewerevent::TakenOver{peerName});
        setPhase(ViewerSessionPhase::ended(reason), session.startTimeMs);
        emit(viewerevent::Ended{reason});
    }
}

}  // namespace kx
