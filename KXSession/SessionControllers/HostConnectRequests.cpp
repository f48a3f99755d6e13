// The host's signaling dispatch and connect requests: relay grants and usage, cancels and
// sealed envelopes routed on, and one request from its checks (host state, store, guard,
// signature) through the slot decision and the owner's approval to the reservation and the
// session keys, with a cancel mark looked at before each decision.

#include <exception>
#include <utility>

#include "KXSession/SessionControllers/HostControllerInternals.hpp"
#include "crypto/EphemeralKeyPair.hpp"
#include "crypto/KXCryptoError.hpp"
#include "crypto/SessionHandshakeCrypto.hpp"
#include "protocol/KXJSONCoding.hpp"
#include "runtime/SleepFor.hpp"

namespace kx {

using namespace hostcontroller;

namespace {

// Letters, digits and '-', 1 to 64 characters: the id goes into path ids, log lines and
// store entries.
bool isAcceptableSessionId(const std::string& id) {
    if (id.empty() || id.size() > KXHostSessionController::maxSessionIdLength) return false;
    for (char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

struct KXHostSessionController::CheckResult {
    std::optional<SessionEndReason> refusal;
    std::optional<PairedViewerRecord> record;
};

// What step "a session or setup is in the way" decided.
struct KXHostSessionController::SlotDecision {
    enum class Kind { free, busy, endSession, cancelSetup } kind = Kind::free;
    std::string targetId;
    SessionEndReason reason = SessionEndReason::noPath;
    bool notifyPeer = false;
    std::optional<std::string> peerName;
    bool sameViewer = false;
};

void KXHostSessionController::respondToApproval(std::string sessionId, bool accept) {
    if (!pendingApproval_ || pendingApproval_->sessionId != sessionId) return;
    auto pending = std::move(pendingApproval_);
    pending->timer.cancel();
    pending->wait->answer(accept);
}

void KXHostSessionController::expireApproval(std::string sessionId) {
    if (!pendingApproval_ || pendingApproval_->sessionId != sessionId) return;
    auto pending = std::move(pendingApproval_);
    timedOutApprovalSessionId_ = sessionId;
    pending->wait->answer(false);
}

Task<> KXHostSessionController::approvalTimer(std::weak_ptr<KXHostSessionController> weak,
                                              std::string sessionId, CancelToken cancel,
                                              Timers* timers, std::int64_t ms) {
    if (!co_await sleepFor(*timers, ms, cancel)) co_return;
    if (auto self = weak.lock()) self->expireApproval(sessionId);
}

// ---------------------------------------------------------------- signaling dispatch

Task<> KXHostSessionController::handleEnvelope(WSEnvelope envelope) {
    const WSMessageBody& message = envelope.message;
    if (const auto* grant = message.get<WSMessageBody::Case::relayGranted>()) {
        co_await handleRelayGranted(*grant);
        co_return;
    }
    if (const auto* usage = message.get<WSMessageBody::Case::relayUsage>()) {
        handleRelayUsage(*usage);
        co_return;
    }
    const auto* recv = message.get<WSMessageBody::Case::peerRecv>();
    if (!recv) co_return;
    std::optional<PeerPayload> payload;
    try {
        payload = KXJSONCoding::fromJSONValue<PeerPayload>(recv->payload);
    } catch (const std::exception&) {
        co_return;
    }
    const std::string sender = recv->from;
    if (const auto* request = payload->get<ConnectRequestMessage>()) {
        co_await handleConnectRequest(*request, sender);
    } else if (const auto* cancel = payload->get<ConnectCancelMessage>()) {
        const std::string sessionId = cancel->sessionId;
        // A request not answered yet ends with one denied reject and no session.
        if (auto it = requestsInFlight_.find(sessionId);
            it != requestsInFlight_.end() && it->second->viewerId == sender)
            it->second->cancelled = true;
        if (pendingApproval_ && pendingApproval_->sessionId == sessionId &&
            pendingApproval_->viewerId == sender) {
            auto pending = std::move(pendingApproval_);
            pending->timer.cancel();
            pending->wait->answer(false);
        }
        if (reservation_ && reservation_->sessionId == sessionId &&
            reservation_->viewerId == sender)
            cancelReservation(sessionId, SessionEndReason::denied);
        if (activeSession_ && activeSession_->sessionId == sessionId &&
            activeSession_->viewerId == sender)
            co_await stopSessionIfCurrent(sessionId, SessionEndReason::viewerClosed, true,
                                          std::nullopt);
    } else if (const auto* sealed = payload->get<SealedEnvelope>()) {
        co_await handleSealedEnvelope(*sealed, sender);
    }
}

// ---------------------------------------------------------------- connect requests

// Releases the request's ticket however the request ends.
class KXHostSessionController::TicketHold {
  public:
    TicketHold(KXHostSessionController& host, std::string sessionId,
               std::shared_ptr<RequestTicket> ticket)
        : host_(host), sessionId_(std::move(sessionId)), ticket_(std::move(ticket)) {}
    ~TicketHold() { host_.releaseRequest(sessionId_, ticket_); }
    TicketHold(const TicketHold&) = delete;
    TicketHold& operator=(const TicketHold&) = delete;

  private:
    KXHostSessionController& host_;
    std::string sessionId_;
    std::shared_ptr<RequestTicket> ticket_;
};

// Requests of one session id from one viewer share a ticket; a request naming a session id
// another viewer's request holds gets a ticket of its own that no cancel reaches.
std::shared_ptr<KXHostSessionController::RequestTicket> KXHostSessionController::registerRequest(
    const std::string& sessionId, const std::string& viewerId) {
    auto [it, inserted] = requestsInFlight_.try_emplace(sessionId, nullptr);
    if (inserted) it->second = std::make_shared<RequestTicket>(RequestTicket{viewerId});
    if (it->second->viewerId != viewerId)
        return std::make_shared<RequestTicket>(RequestTicket{viewerId, false, 1});
    ++it->second->requests;
    return it->second;
}

void KXHostSessionController::releaseRequest(const std::string& sessionId,
                                             const std::shared_ptr<RequestTicket>& ticket) {
    auto it = requestsInFlight_.find(sessionId);
    if (it == requestsInFlight_.end() || it->second != ticket || --ticket->requests > 0) return;
    requestsInFlight_.erase(it);
    if (!sessionWithId(sessionId) && !reservationHolds(sessionId)) dropBufferedFor(sessionId);
    cancelledSetups_.erase(sessionId);
}

Task<KXHostSessionController::CheckResult> KXHostSessionController::checkHostAndPairing(
    std::string senderId, bool reload) {
    CheckResult result;
    if (paused_) {
        result.refusal = SessionEndReason::paused;
        co_return result;
    }
    if (!permissions_.screen) {
        result.refusal = SessionEndReason::permissionScreen;
        co_return result;
    }
    if (reload) co_await reloadPairedDevices();
    const bool revoked = co_await deps_.store->isRevoked(senderId);
    if (revoked || requestGuard_.revokedViewerIds().contains(senderId)) {
        result.refusal = SessionEndReason::revoked;
        co_return result;
    }
    result.record = co_await deps_.store->viewer(senderId);
    if (!result.record) result.refusal = SessionEndReason::notPaired;
    co_return result;
}

KXHostSessionController::SlotDecision KXHostSessionController::decideSlot(
    const std::string& senderId, bool forceTakeover, const std::string& newViewerName) const {
    SlotDecision decision;
    if (activeSession_) {
        decision.targetId = activeSession_->sessionId;
        decision.kind = SlotDecision::Kind::endSession;
        if (activeSession_->viewerId == senderId) {
            decision.sameViewer = true;
        } else if (activeSession_->isPathLost) {
        } else if (forceTakeover) {
            decision.reason = SessionEndReason::takenOver;
            decision.notifyPeer = true;
            decision.peerName = newViewerName;
        } else {
            decision.kind = SlotDecision::Kind::busy;
            decision.peerName = activeSession_->viewerName;
        }
    } else if (reservation_) {
        decision.targetId = reservation_->sessionId;
        decision.kind = SlotDecision::Kind::cancelSetup;
        if (reservation_->viewerId == senderId) {
            decision.sameViewer = true;
            decision.reason = SessionEndReason::denied;
        } else if (forceTakeover) {
            decision.reason = SessionEndReason::takenOver;
        } else {
            decision.kind = SlotDecision::Kind::busy;
            decision.peerName = reservation_->viewerName;
        }
    }
    return decision;
}

bool KXHostSessionController::reservationHolds(const std::string& sessionId) const {
    return reservation_ && reservation_->sessionId == sessionId;
}

void KXHostSessionController::cancelReservation(const std::string& sessionId,
                                                SessionEndReason reason) {
    if (!reservationHolds(sessionId)) return;
    cancelledSetups_[sessionId] = reason;
    reservation_.reset();
}

// Why a setup may not be installed now, if anything stands in its way.
std::optional<SessionEndReason> KXHostSessionController::reservationProblem(
    const std::string& sessionId, const std::string& viewerId) const {
    if (!reservationHolds(sessionId)) {
        auto it = cancelledSetups_.find(sessionId);
        return it != cancelledSetups_.end() ? it->second : SessionEndReason::internal;
    }
    if (paused_) return SessionEndReason::paused;
    if (!permissions_.screen) return SessionEndReason::permissionScreen;
    if (requestGuard_.revokedViewerIds().contains(viewerId) ||
        !requestGuard_.pairedPublicKeys().contains(viewerId))
        return SessionEndReason::revoked;
    return std::nullopt;
}

Task<bool> KXHostSessionController::requestOwnerApproval(std::string sessionId,
                                                         std::string viewerId,
                                                         std::string viewerName,
                                                         AccessLevel requestedAccess,
                                                         AccessLevel effectiveAccess) {
    auto wait = std::make_shared<ApprovalWait>();
    CancelToken timer;
    pendingApproval_ =
        std::make_unique<PendingApproval>(PendingApproval{sessionId, viewerId, wait, timer});
    spawnCatching(actorExecutor(),
                  approvalTimer(weakSelf(this), sessionId, timer, &timers_,
                                toMs(config_.approvalTimeoutSeconds)),
                  "host approval timer");
    emit(hostevent::ApprovalRequested{sessionId, viewerId, viewerName, requestedAccess,
                                      effectiveAccess});
    if (wait->early) co_return *wait->early;
    const bool answer = co_await wait->shot.wait();
    co_return answer;
}

Task<> KXHostSessionController::handleConnectRequest(ConnectRequestMessage request,
                                                     std::string senderId) {
    auto ticket = registerRequest(request.sessionId, senderId);
    co_await serveConnectRequest(std::move(request), std::move(senderId), std::move(ticket));
}

Task<> KXHostSessionController::serveConnectRequest(ConnectRequestMessage request,
                                                    std::string senderId,
                                                    std::shared_ptr<RequestTicket> ticket) {
    const TicketHold hold(*this, request.sessionId, ticket);
    if (request.viewerId != senderId) co_return;
    const std::string sessionId = request.sessionId;
    if (!isAcceptableSessionId(sessionId)) {
        co_await sendReject(sessionId, senderId, SessionEndReason::denied, std::nullopt);
        co_return;
    }
    const bool forceTakeover = request.forceTakeover.value_or(false);

    CheckResult check = co_await checkHostAndPairing(senderId, true);
    if (check.refusal) {
        co_await sendReject(sessionId, senderId, *check.refusal, std::nullopt);
        co_return;
    }
    const PairedViewerRecord record = *check.record;

    std::vector<std::uint8_t> ePubV;
    std::optional<SessionEndReason> invalid;
    try {
        ePubV = requestGuard_.validateAndAccept(request, deviceId_, deps_.wallNowMs());
    } catch (const KXCryptoError& error) {
        invalid = error.as<cryptoerror::PeerNotPaired>() ? SessionEndReason::notPaired
                  : error.as<cryptoerror::PeerRevoked>() ? SessionEndReason::revoked
                                                         : SessionEndReason::denied;
    } catch (const std::exception&) {
        invalid = SessionEndReason::denied;
    }
    if (invalid) {
        co_await sendReject(sessionId, senderId, *invalid, std::nullopt);
        co_return;
    }
    // Cancelled before anything is decided: nothing else is touched.
    if (ticket->cancelled) {
        co_await sendReject(sessionId, senderId, SessionEndReason::denied, std::nullopt);
        co_return;
    }

    // A session or setup in the way. Only the same viewer's own is replaced at once; another
    // viewer's is ended after the owner said yes, right before setup.
    SlotDecision slot = decideSlot(senderId, forceTakeover, record.name);
    if (slot.kind == SlotDecision::Kind::busy) {
        co_await sendReject(sessionId, senderId, SessionEndReason::busy, slot.peerName);
        co_return;
    }
    if (slot.sameViewer && slot.kind == SlotDecision::Kind::endSession) {
        co_await stopSessionIfCurrent(slot.targetId, SessionEndReason::noPath, false, std::nullopt);
        // While the old session ended, another request may have taken the free slot.
        slot = decideSlot(senderId, forceTakeover, record.name);
        if (slot.kind == SlotDecision::Kind::busy) {
            co_await sendReject(sessionId, senderId, SessionEndReason::busy, slot.peerName);
            co_return;
        }
    }
    if (slot.sameViewer && slot.kind == SlotDecision::Kind::cancelSetup)
        cancelReservation(slot.targetId, slot.reason);
    // Cancelled or revoked while the old session ended.
    if (ticket->cancelled || requestGuard_.revokedViewerIds().contains(senderId)) {
        co_await sendReject(
            sessionId, senderId,
            ticket->cancelled ? SessionEndReason::denied : SessionEndReason::revoked, std::nullopt);
        co_return;
    }

    if (pendingApproval_) {
        if (pendingApproval_->viewerId == senderId || forceTakeover) {
            auto pending = std::move(pendingApproval_);
            pending->timer.cancel();
            pending->wait->answer(false);
        } else {
            co_await sendReject(sessionId, senderId, SessionEndReason::busy, std::nullopt);
            co_return;
        }
    }

    bool control = record.access == AccessLevel::control && permissions_.input;
    if (record.confirmEachTime) {
        const AccessLevel shown = control ? AccessLevel::control : AccessLevel::view;
        const bool allowed =
            co_await requestOwnerApproval(sessionId, senderId, record.name, record.access, shown);
        if (timedOutApprovalSessionId_ == sessionId) {
            timedOutApprovalSessionId_.reset();
            co_await sendReject(sessionId, senderId, SessionEndReason::timeout, std::nullopt);
            co_return;
        }
        // What changed while the owner looked: pause, permissions, revocation, pairing.
        CheckResult now = co_await checkHostAndPairing(senderId, false);
        if (now.refusal) {
            co_await sendReject(sessionId, senderId, *now.refusal, std::nullopt);
            co_return;
        }
        if (!allowed || ticket->cancelled) {
            co_await sendReject(sessionId, senderId, SessionEndReason::denied, std::nullopt);
            co_return;
        }
        control = control && now.record->access == AccessLevel::control && permissions_.input;
        slot = decideSlot(senderId, forceTakeover, record.name);
        if (slot.kind == SlotDecision::Kind::busy) {
            co_await sendReject(sessionId, senderId, SessionEndReason::busy, slot.peerName);
            co_return;
        }
    }
    const SessionGrants grants{control ? AccessLevel::control : AccessLevel::view, control, control,
                               control};

    // The setup is reserved from here to installation; a cancel from here on finds the
    // reservation.
    if (ticket->cancelled) {
        co_await sendReject(sessionId, senderId, SessionEndReason::denied, std::nullopt);
        co_return;
    }
    if (slot.kind == SlotDecision::Kind::cancelSetup) cancelReservation(slot.targetId, slot.reason);
    reservation_ = SetupReservation{sessionId, senderId, record.name};
    if (slot.kind == SlotDecision::Kind::endSession)
        co_await stopSessionIfCurrent(slot.targetId, slot.reason, slot.notifyPeer, slot.peerName);

    AcceptedRequest accepted{sessionId, senderId, record.name, grants, {}, {}};
    bool keysFailed = false;
    try {
        const EphemeralKeyPair keyPair;
        accepted.keys = keyPair.deriveSessionKeys(ePubV, sessionId, senderId, deviceId_, ePubV,
                                                  keyPair.publicKeyBytes(), grants);
        accepted.accept = SessionHandshakeCrypto::makeConnectAccept(
            deps_.identity, sessionId, senderId, ePubV, keyPair.publicKeyBytes(), grants,
            deps_.wallNowMs());
    } catch (const std::exception&) {
        keysFailed = true;
    }
    if (keysFailed) {
        if (reservationHolds(sessionId)) reservation_.reset();
        co_await sendReject(sessionId, senderId, SessionEndReason::internal, std::nullopt);
        co_return;
    }
    co_await setUpSession(std::move(accepted));
}

}  // namespace kx
