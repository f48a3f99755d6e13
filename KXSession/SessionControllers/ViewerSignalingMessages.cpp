// The viewer's signaling dispatch: server errors matched to the connect or session they
// concern, the clock samples, peer payloads (accept, reject, sealed envelopes), relay
// denials, and what a signaling reconnect sends.

#include <utility>

#include "KXSession/SessionControllers/ViewerControllerInternals.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace kx {

using namespace viewercontroller;

// ---------------------------------------------------------------- signaling dispatch

void KXViewerSessionController::deliverHandshakeOutcome(HandshakeOutcome outcome) {
    // The outcome is passed on as a copy because resume can return false, and the original is then
    // still needed for the buffer.
    if (pendingConnect_ && pendingConnect_->waiter.resume(outcome)) return;
    // Keeps an outcome that found no waiter, as long as a connect is pending. A later one replaces
    // it, and without a pending connect it is dropped.
    if (pendingSessionId_) bufferedHandshakeOutcome_ = std::move(outcome);
}

// Decides whom a server error concerns. The id in `re` names the request it answers; an error
// without one counts for a pending connect only with some codes.
Task<> KXViewerSessionController::handleError(const WSErrorBody& error,
                                              std::optional<std::string> re) {
    PendingConnect* pc = pendingConnect_.get();
    // An error that answers another request (an old session's end, a relay request) is not
    // the connect's.
    if (pc && re && !pc->requestEnvelopeId && pc->sendingRequest) {
        // The request is on its way but its envelope id isn't known yet, so the error can't be
        // matched. It is kept with its id and code instead of being taken for the connect's or
        // lost.
        pc->earlyErrors.emplace_back(*re, error.code);
        co_return;
    }
    // `re` has to be present, since two empty optionals would compare equal. With request id "a",
    // an error for "b" leaves both flags false, while one without an id sets only forConnect.
    const bool answersRequest = pc && re && pc->requestEnvelopeId == re;
    const bool forConnect = pendingSessionId_ && (!re || answersRequest);
    switch (error.code) {
        case ProtocolErrorCode::peerOffline:
            if (forConnect)
                deliverHandshakeOutcome(PeerOffline{});
            else if (activeSession_)
                emit(viewerevent::HostOffline{});
            break;
        case ProtocolErrorCode::notLinked:
            if (forConnect) deliverHandshakeOutcome(Rejected{SessionEndReason::notPaired, {}});
            break;
        case ProtocolErrorCode::rateLimited:
        case ProtocolErrorCode::payloadTooLarge:
        case ProtocolErrorCode::internal:
            // Stricter than the cases above: without an id these errors could belong to any
            // request, so only a direct answer fails the connect.
            if (answersRequest && pendingSessionId_)
                deliverHandshakeOutcome(Rejected{SessionEndReason::internal, {}});
            break;
        default:
            break;
    }
}

// Both local clocks are read together on arrival, so the two readings and the server's time
// describe nearly the same moment. Login answers and pongs both feed this.
void KXViewerSessionController::applyClockSample(std::int64_t serverTimeMs) {
    const std::int64_t monotonic = monoNow();
    const std::int64_t wall = wallNow();
    localServerClock_.recordSample(serverTimeMs, monotonic, wall, 0);
}

// The envelope is taken by value: `message` and the pointers into it must stay valid across the
// awaits, and the coroutine frame keeps the copy.
Task<> KXViewerSessionController::handleEnvelope(WSEnvelope envelope) {
    const WSMessageBody& message = envelope.message;
    if (const auto* error = message.get<WSMessageBody::Case::error>()) {
        co_await handleError(*error, envelope.re);
    } else if (const auto* ok = message.get<WSMessageBody::Case::authOk>()) {
        applyClockSample(ok->serverTime);
    } else if (const auto* pong = message.get<WSMessageBody::Case::pong>()) {
        applyClockSample(pong->serverTime);
    } else if (const auto* recv = message.get<WSMessageBody::Case::peerRecv>()) {
        std::optional<PeerPayload> payload;
        try {
            payload = KXJSONCoding::fromJSONValue<PeerPayload>(recv->payload);
        } catch (const std::exception&) {
            // A payload that doesn't decode is dropped without an answer and without disturbing a
            // pending connect.
            co_return;
        }
        // When true, pendingSessionId_ and pendingHost_ are both set, which the dereferences in
        // the accept and reject branches rely on.
        const bool fromPendingHost =
            pendingSessionId_ && pendingHost_ && recv->from == pendingHost_->deviceId;
        if (const auto* accept = payload->get<ConnectAcceptMessage>()) {
            if (fromPendingHost && accept->sessionId == *pendingSessionId_)
                deliverHandshakeOutcome(Accepted{*accept});
        } else if (const auto* reject = payload->get<ConnectRejectMessage>()) {
            if (!fromPendingHost || reject->sessionId != *pendingSessionId_) co_return;
            try {
                // A reject counts only if it verifies against this session id, both device ids and
                // the paired host's public key. Otherwise it is ignored and the connect goes on
                // waiting.
                SessionHandshakeCrypto::verifyConnectReject(
                    *reject, *pendingSessionId_, pendingHost_->deviceId,
                    pendingHost_->publicKeyX963.bytes, deviceId_);
            } catch (const std::exception&) {
                co_return;
            }
            deliverHandshakeOutcome(Rejected{reject->reason, reject->activePeerName});
        } else if (const auto* sealed = payload->get<SealedEnvelope>()) {
            co_await handleSealedMessage(*sealed, recv->from);
        }
    } else if (const auto* granted = message.get<WSMessageBody::Case::relayGranted>()) {
        co_await handleRelayGranted(*granted);
    } else if (const auto* denied = message.get<WSMessageBody::Case::relayDenied>()) {
        co_await handleRelayDenied(*denied);
    } else if (const auto* usage = message.get<WSMessageBody::Case::relayUsage>()) {
        log("viewer relay_usage alloc=" + std::to_string(usage->allocationId) +
            " remaining=" + std::to_string(usage->remaining) +
            " rateLimitBps=" + std::to_string(usage->rateLimitBps.value_or(0)));
    }
}

// A denied renewal of the active allocation is answered with a fresh request, unless the quota is
// used up. In the other cases the session ends only if it has no live path and nothing is still
// looking for one.
Task<> KXViewerSessionController::handleRelayDenied(RelayDeniedBody body) {
    log("viewer relay_denied session=" + (body.sessionId ? shortId(*body.sessionId) : "-") +
        " reason=" + body.reason);
    if (!activeSession_ || !body.sessionId || *body.sessionId != activeSession_->sessionId)
        co_return;
    ActiveViewerSession& session = *activeSession_;
    // Read before the reset below, because both the comparison and the fallback request need the
    // old id.
    const std::optional<std::uint64_t> inFlight = session.relayRenewInFlightAllocationId;
    session.relayRequested = false;
    session.relayRenewInFlightAllocationId.reset();
    const bool noQuota = body.reason == "relay_no_quota";
    // The first test keeps two empty optionals from counting as a match when no renewal was
    // running.
    if (inFlight && inFlight == session.activeRelayAllocationId) {
        log("viewer relay_renew_denied alloc=" + std::to_string(*inFlight) +
            " reason=" + body.reason + " fallback=fresh_alloc");
        if (!noQuota) {
            co_await requestRelay(*body.sessionId, "renew_denied_fallback", inFlight);
            co_return;
        }
    }
    if (session.pathManager->hasLiveActivePath()) co_return;
    // A negotiation or a recovery still looking for a path decides the end itself.
    if ((session.pathTask && !session.pathTask->isCancelled()) ||
        recoveringPathSessionId_ == session.sessionId || session.recoveryWatchdogTask)
        co_return;
    co_await disconnect(noQuota ? SessionEndReason::relayNoQuota : SessionEndReason::noPath, true,
                        true, std::nullopt);
}

// A running session only announces itself with a heartbeat. Without one, the end of an earlier
// session that couldn't be fully reported is sent now.
Task<> KXViewerSessionController::handleSignalingReconnected() {
    if (activeSession_) {
        const std::string sessionId = activeSession_->sessionId;
        log("viewer session_heartbeat_sent session=" + shortId(sessionId) +
            " reason=signaling_reconnected");
        co_await sendSignalingBody(SessionHeartbeatBody{sessionId});
        co_return;
    }
    if (!pendingDeferredSessionEnd_) co_return;
    // Works on a copy, as the member can be replaced or cleared during the awaits below.
    DeferredSessionEnd deferred = *pendingDeferredSessionEnd_;
    const std::string reasonText(wireString(deferred.reason));
    std::vector<std::uint64_t> unsent;
    // Releases that fail again are collected in `unsent`.
    co_await sendRelayReleases(deferred.unsentRelayReleases, reasonText, &unsent);
    bool reported = deferred.endReported;
    if (!reported)
        reported = co_await sendSignalingBody(
            SessionEndedBody{deferred.sessionId, reasonText, deferred.endedAtMs, true});
    // Only the entry this call sent is changed; a newer one stays as it is.
    if (!pendingDeferredSessionEnd_ || pendingDeferredSessionEnd_->sessionId != deferred.sessionId)
        co_return;
    if (reported && !deferred.endReported)
        log("viewer session_ended_deferred_sent session=" + shortId(deferred.sessionId) +
            " reason=" + reasonText);
    // The entry goes only when the end and all releases are out. If the end and one of two
    // releases got through, it stays with endReported set and one release, and the next reconnect
    // sends just that one.
    if (reported && unsent.empty()) {
        pendingDeferredSessionEnd_.reset();
    } else {
        pendingDeferredSessionEnd_->endReported = reported;
        pendingDeferredSessionEnd_->unsentRelayReleases = std::move(unsent);
    }
}

}  // namespace kx
