// The viewer's sealed messages: envelopes opened on the session's channel, the host's network
// description for each attempt, the SDP answer, the punch-ready waiter with its timer, and
// the sealed send under the configured deadline.

#include <algorithm>
#include <utility>

#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "protocol/PeerListCaps.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/WithDeadline.hpp"

namespace kx {

using namespace viewercontroller;

Task<> KXViewerSessionController::handleSealedMessage(SealedEnvelope envelope,
                                                      std::string senderId) {
    if (!activeSession_) {
        if (pendingSessionId_ && pendingHost_ && envelope.sessionId == *pendingSessionId_ &&
            senderId == pendingHost_->deviceId &&
            bufferedSealedEnvelopes_.size() < maxBufferedSealedEnvelopes)
            bufferedSealedEnvelopes_.push_back({std::move(senderId), std::move(envelope)});
        co_return;
    }
    ActiveViewerSession& session = *activeSession_;
    if (senderId != session.host.deviceId || envelope.sessionId != session.sessionId) co_return;
    const std::string sessionId = session.sessionId;
    // Opened on a trial copy taken and stored back without a wait in between: a plaintext that
    // does not decode leaves the receive sequence where it was.
    std::optional<SealedMessage> message;
    try {
        SealedChannel trial = *session.sealed;
        message.emplace(trial.open(envelope));
        *session.sealed = trial;
    } catch (const std::exception&) {
        co_return;
    }
    if (const auto* info = message->get<SealedMessage::Kind::netInfo>()) {
        co_await handleHostNetInfo(sessionId, *info);
    } else if (const auto* ready = message->get<SealedMessage::Kind::punchReady>()) {
        log("viewer punch_ready_recv attempt=" + std::to_string(ready->attempt) +
            " peerOpenedSockets=" + std::to_string(ready->sockets));
        ActiveViewerSession* current = sessionWithId(sessionId);
        if (!current) co_return;
        current->punchReadyByAttempt[ready->attempt] = *ready;
        // Only the latest attempts matter; the oldest notices go.
        while (current->punchReadyByAttempt.size() > maxKeptPunchReadyAttempts) {
            log("viewer punch_ready_dropped attempt=" +
                std::to_string(current->punchReadyByAttempt.begin()->first));
            current->punchReadyByAttempt.erase(current->punchReadyByAttempt.begin());
        }
        if (current->punchReadyWaiter && current->punchReadyWaiter->attempt == ready->attempt) {
            auto waiter = std::move(current->punchReadyWaiter->waiter);
            current->punchReadyWaiter.reset();
            waiter->resume(*ready);
        }
    } else if (const auto* answer = message->get<SealedMessage::Kind::sdpAnswer>()) {
        co_await handleSdpAnswer(sessionId, *answer);
    } else if (const auto* end = message->get<SealedMessage::Kind::sessionEnd>()) {
        co_await disconnect(end->reason, true, false, end->peerName);
    }
}

Task<> KXViewerSessionController::handleHostNetInfo(std::string sessionId, NetInfoBody body) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    if (body.lan.size() > maxPeerLanEntries) {
        log("viewer peer_net_info_capped field=lan dropped=" +
            std::to_string(body.lan.size() - maxPeerLanEntries));
        body.lan.resize(maxPeerLanEntries);
    }
    session->hostNetInfo = body;
    const std::int64_t attempt = std::max(body.attempt, session->currentAttempt);
    const bool onRelay = session->pathManager->hasLiveActivePath() &&
                         session->pathManager->activePathKind() == PathKind::relay;
    if (onRelay) {
        addViewerCandidatePaths(body, *session, attempt);
        session->pathManager->probeAllPaths();
        // The host's answer to our fresh description: an upgrade punch for that attempt.
        if (!session->isRunningDirectUpgradePhaseB && body.attempt == session->currentAttempt &&
            session->currentAttempt > 1)
            spawnTask(
                [sessionId, body,
                 attempt = session->currentAttempt](KXViewerSessionController& self) {
                    return self.runDirectUpgradePhaseB(sessionId, body, attempt);
                },
                "viewer upgrade punch");
        co_return;
    }
    // Its own task: the negotiation waits for messages (punch-ready, relay grants) that come
    // through the same ordered inbox.
    spawnCatching(actorExecutor(), executePathPlan(sessionId, std::move(body), attempt),
                  "viewer path plan");
}

Task<> KXViewerSessionController::handleSdpAnswer(std::string sessionId, SDPBody body) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    setPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::connecting), session->startTimeMs);
    std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    const std::uint16_t port = session->bridge->port();
    bool applied = true;
    try {
        co_await engine->acceptAnswer(body.sdp, port, true);
    } catch (const std::exception&) {
        applied = false;
    }
    session = sessionWithId(sessionId);
    if (!session) co_return;
    if (!applied) {
        co_await disconnect(SessionEndReason::internal, true, true, std::nullopt);
        co_return;
    }
    if (session->pathManager->hasLiveActivePath()) co_await engine->allowLoopbackCandidate();
}

Task<std::optional<PunchReadyBody>> KXViewerSessionController::waitForViewerPunchReady(
    std::string sessionId, std::int64_t attempt, double timeoutSeconds) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session) co_return std::nullopt;
    if (auto found = session->punchReadyByAttempt.find(attempt);
        found != session->punchReadyByAttempt.end())
        co_return found->second;
    if (session->punchReadyWaiter) {
        auto older = std::move(session->punchReadyWaiter->waiter);
        session->punchReadyWaiter.reset();
        older->resume(std::nullopt);
    }
    auto waiter = std::make_shared<OneShot<std::optional<PunchReadyBody>>>();
    session->punchReadyWaiter = ActiveViewerSession::PunchReadyWait{attempt, waiter};
    const std::int64_t ms =
        std::max<std::int64_t>(200, static_cast<std::int64_t>(timeoutSeconds * 1000));
    spawnCatching(actorExecutor(),
                  punchReadyTimer(weakSelf(this), sessionId, attempt, &timers_, ms),
                  "viewer punch-ready timer");
    co_return co_await waiter->wait();
}

Task<> KXViewerSessionController::punchReadyTimer(std::weak_ptr<KXViewerSessionController> weak,
                                                  std::string sessionId, std::int64_t attempt,
                                                  Timers* timers, std::int64_t ms) {
    CancelToken cancel;
    {
        auto self = weak.lock();
        if (!self) co_return;
        if (auto* session = self->sessionWithId(sessionId)) cancel = session->cancel;
    }
    co_await sleepFor(*timers, ms, cancel);
    if (auto self = weak.lock()) self->resumePunchReadyWaiter(sessionId, attempt);
}

void KXViewerSessionController::resumePunchReadyWaiter(std::string sessionId,
                                                       std::int64_t attempt) {
    ActiveViewerSession* session = sessionWithId(sessionId);
    if (!session || !session->punchReadyWaiter || session->punchReadyWaiter->attempt != attempt)
        return;
    auto waiter = std::move(session->punchReadyWaiter->waiter);
    session->punchReadyWaiter.reset();
    waiter->resume(std::nullopt);
}

Task<> KXViewerSessionController::sendSealed(SealedMessage message) {
    if (!activeSession_) co_return;
    // The shared cell advances in place: whatever waits meanwhile sees the new counter.
    const SealedEnvelope envelope = activeSession_->sealed->seal(message);
    const std::string hostId = activeSession_->host.deviceId;
    JSONValue value = KXJSONCoding::toJSONValue(PeerPayload(envelope));
    // A stalled connection must not hold the caller (a recovery, a plan) past the deadline:
    // it throws DeadlineExceeded like any failed send.
    co_await withDeadline(
        deps_.transport->send(PeerSendBody{hostId, std::move(value)}, std::nullopt), timers_,
        secondsToMs(config_.signalingSendDeadlineSeconds));
}

}  // namespace kx
