// The host's sealed messages: envelopes opened on a copy of the channel (or kept until their
// request is set up), the viewer's network description with a fresh probe for a new attempt,
// the candidate paths and phase-A probes, the SDP answer, and the sealed send.

#include <exception>
#include <utility>

#include "KXSession/SessionControllers/HostCandidatePaths.hpp"
#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "protocol/PeerListCaps.hpp"
#include "protocol/WireEnum.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

bool KXHostSessionController::expectsEnvelope(const std::string& senderId,
                                              const std::string& sessionId) const {
    if (auto it = requestsInFlight_.find(sessionId);
        it != requestsInFlight_.end() && it->second->viewerId == senderId)
        return true;
    if (pendingApproval_ && pendingApproval_->sessionId == sessionId &&
        pendingApproval_->viewerId == senderId)
        return true;
    return reservation_ && reservation_->sessionId == sessionId &&
           reservation_->viewerId == senderId;
}

// Only envelopes of a request being handled are kept, at most 16 per sender, and only until
// that request ends.
void KXHostSessionController::bufferEnvelope(const std::string& senderId, SealedEnvelope envelope) {
    if (!expectsEnvelope(senderId, envelope.sessionId)) return;
    std::size_t fromSender = 0;
    for (const BufferedEnvelope& entry : buffered_) fromSender += entry.senderId == senderId;
    if (fromSender >= maxBufferedEnvelopesPerSender) return;
    buffered_.push_back({senderId, std::move(envelope)});
}

void KXHostSessionController::dropBufferedFor(const std::string& sessionId) {
    std::erase_if(buffered_, [&](const BufferedEnvelope& entry) {
        return entry.envelope.sessionId == sessionId;
    });
}

Task<> KXHostSessionController::handleSealedEnvelope(SealedEnvelope envelope,
                                                     std::string senderId) {
    ActiveHostSession* session = sessionWithId(envelope.sessionId);
    if (!session || session->viewerId != senderId) {
        bufferEnvelope(senderId, std::move(envelope));
        co_return;
    }
    // Opened on a copy; the channel advances only for a message that decodes.
    SealedChannel channel = session->sealed;
    std::optional<SealedMessage> message;
    try {
        message = channel.open(envelope);
    } catch (const std::exception&) {
        co_return;
    }
    session->sealed = channel;
    const std::string sessionId = envelope.sessionId;
    if (const auto* info = message->get<SealedMessage::Kind::netInfo>()) {
        co_await handleNetInfo(sessionId, *info);
    } else if (const auto* plan = message->get<SealedMessage::Kind::punchPlan>()) {
        handlePunchPlan(*plan, sessionId);
    } else if (const auto* ready = message->get<SealedMessage::Kind::punchReady>()) {
        log("host punch_ready_recv attempt=" + std::to_string(ready->attempt) +
            " peerOpenedSockets=" + std::to_string(ready->sockets));
        deliverPunchReady(*session, *ready);
    } else if (message->get<SealedMessage::Kind::pathLost>()) {
        if (session->phaseBCancelFlag) session->phaseBCancelFlag->cancel();
        if (session->phaseBTask) session->phaseBTask->cancel();
    } else if (const auto* offer = message->get<SealedMessage::Kind::sdpOffer>()) {
        co_await answerOffer(sessionId, offer->sdp);
    } else if (const auto* end = message->get<SealedMessage::Kind::sessionEnd>()) {
        co_await stopSessionIfCurrent(sessionId, end->reason, true, std::nullopt);
    }
}

// ---------------------------------------------------------------- candidate paths

Task<> KXHostSessionController::handleNetInfo(std::string sessionId, NetInfoBody body) {
    if (body.lan.size() > maxPeerLanEntries) {
        log("host peer_net_info_capped field=lan dropped=" +
            std::to_string(body.lan.size() - maxPeerLanEntries));
        body.lan.resize(maxPeerLanEntries);
    }
    const std::int64_t attempt = body.attempt;
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    if (attempt > session->currentAttempt) {
        const std::string reason = "net_info_attempt_" + std::to_string(attempt);
        if (session->isPathLost) armLostWatchdog(sessionId, reason);
        auto [reflectors, publicStun] = co_await serverStunLists(*deps_.transport);
        std::optional<LocalProbeContext> context =
            co_await probeLocalNetwork(attempt, config_.loopbackOnlyForTesting, reflectors,
                                       publicStun, deps_.probeEnvironment);
        // The session ended or was replaced during the probe: nothing more to do for it (the
        // new context closes its sockets).
        session = sessionWithId(sessionId);
        if (!session) co_return;
        if (context && attempt > session->currentAttempt) {
            std::vector<LocalProbeContext::SocketRef> old;
            for (auto* socket :
                 {&session->primarySocket, &session->lanSocket, &session->ipv6Socket})
                if (*socket) old.push_back(*socket);
            session->interfaceName = context->interfaceName;
            session->primarySocket = std::move(context->primarySocket);
            session->lanSocket = std::move(context->lanSocket);
            session->ipv6Socket = std::move(context->ipv6Socket);
            session->stunDescriptors = context->stunDescriptors;
            session->localNetInfo = context->netInfo;
            session->currentAttempt = attempt;
            session->peerNetInfo = body;
            retireSockets(std::move(old), sessionId);
            co_await sendSealed(SealedMessage::netInfo(context->netInfo));
            session = sessionWithId(sessionId);
            if (!session) co_return;
        }
        // A higher attempt finished first, or the probe failed: the new context, if any,
        // closes its sockets here and the paths go on the sockets in use.
    } else {
        session->peerNetInfo = body;
    }

    log("host peer_net_info attempt=" + std::to_string(attempt) + " lanCount=" +
        std::to_string(body.lan.size()) + " v6Count=" + std::to_string(body.ipv6.size()) +
        " nat=" + std::string(wireString(body.mapping.kind)) +
        " spread=" + std::to_string(body.mapping.portSpread) +
        " egress=" + redactedAddressList(body.mapping.egressIps) +
        " vpn=" + (body.iface.vpnActive ? "true" : "false"));
    addCandidatePaths(*session, body);
    session->pathManager->probeBoundPaths(false);

    if (session->phaseAProbeTask) session->phaseAProbeTask->cancel();
    CancelToken cancel;
    session->phaseAProbeTask = cancel;
    spawnCatching(
        actorExecutor(),
        phaseAProbeLoop(weakSelf(this), sessionId, session->pathManager, cancel, &timers_),
        "host phase A probe");
}

void KXHostSessionController::addCandidatePaths(ActiveHostSession& session,
                                                const NetInfoBody& body) {
    using Socket = HostCandidatePath::Socket;
    for (const HostCandidatePath& path :
         hostCandidatePaths(body, session.lanSocket != nullptr, session.ipv6Socket != nullptr)) {
        const LocalProbeContext::SocketRef& socket =
            path.socket == Socket::primary ? session.primarySocket
            : path.socket == Socket::lan   ? session.lanSocket
                                           : session.ipv6Socket;
        if (!socket) continue;
        session.pathManager->addPath(path.id, path.kind, path.family, socket, path.remote, false,
                                     false);
    }
}

// Four probes about 60, 150, 300 and 500 ms after the description, none once a direct path
// is active.
Task<> KXHostSessionController::phaseAProbeLoop(std::weak_ptr<KXHostSessionController> weak,
                                                std::string sessionId,
                                                std::weak_ptr<PathManager> weakManager,
                                                CancelToken cancel, Timers* timers) {
    static constexpr std::int64_t kDelays[] = {60, 90, 150, 200};
    for (std::int64_t delay : kDelays) {
        co_await sleepFor(*timers, delay, cancel);
        if (cancel.isCancelled()) co_return;
        auto self = weak.lock();
        auto manager = weakManager.lock();
        if (!self || !manager || !self->sessionWithId(sessionId)) co_return;
        if (manager->isActivePathDirect()) co_return;
        manager->probeAllPaths();
    }
}

Task<> KXHostSessionController::answerOffer(std::string sessionId, std::string sdp) {
    ActiveHostSession* session = sessionWithId(sessionId);
    if (!session) co_return;
    std::shared_ptr<WebRTCEngine> engine = session->webrtc;
    std::shared_ptr<PathManager> manager = session->pathManager;
    const std::uint16_t bridgePort = session->bridge->port();
    std::optional<std::string> answer;
    try {
        answer = co_await engine->acceptOfferAndCreateAnswer(std::move(sdp), bridgePort, true);
    } catch (const std::exception&) {
    }
    if (!answer) {
        co_await stopSessionIfCurrent(sessionId, SessionEndReason::internal, true, std::nullopt);
        co_return;
    }
    session = sessionWithId(sessionId);
    if (!session) co_return;
    applyVideoLimits(*session, "sdp_answer");
    if (manager->hasLiveActivePath()) {
        bool allowFailed = false;
        try {
            co_await engine->allowLoopbackCandidate();
        } catch (const std::exception& error) {
            allowFailed = true;
            log(std::string("host loopback_candidate_failed what=") + error.what());
        }
        (void)allowFailed;
    }
    if (!sessionWithId(sessionId)) co_return;
    if (!co_await sendSealed(SealedMessage::sdpAnswer(SDPBody{*answer})))
        co_await stopSessionIfCurrent(sessionId, SessionEndReason::internal, true, std::nullopt);
}

Task<bool> KXHostSessionController::sendSealed(SealedMessage message) {
    if (!activeSession_) co_return false;
    std::optional<SealedEnvelope> envelope;
    try {
        envelope = activeSession_->sealed.seal(message);
    } catch (const std::exception&) {
        co_return false;
    }
    co_return co_await sendPeerPayload(activeSession_->viewerId, PeerPayload(std::move(*envelope)));
}

}  // namespace kx
