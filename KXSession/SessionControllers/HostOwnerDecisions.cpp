// The host's situation as the application reports it (displays, microphone driver, screen
// lock, permissions, pause) and the owner's decisions on paired viewers: a reload of the
// guard that keeps revocations in progress, and a revocation that ends what the viewer holds
// before and after the store step.

#include <exception>
#include <utility>

#include "KXSession/SessionControllers/HostControllerInternals.hpp"

namespace kx {

// ---------------------------------------------------------------- host situation

Task<> KXHostSessionController::updateDisplays(std::vector<DisplayInfo> displays,
                                               std::optional<std::string> activeId) {
    displays_ = std::move(displays);
    if (activeId) {
        activeDisplayId_ = *activeId;
    } else if (!displays_.empty()) {
        bool kept = false;
        for (const DisplayInfo& display : displays_) kept = kept || display.id == activeDisplayId_;
        if (!kept) activeDisplayId_ = displays_.front().id;
    }
    co_await sendHostState();
}

Task<> KXHostSessionController::updateMicDriverStatus(AudioDriverStatus status) {
    micDriverStatus_ = status;
    co_await sendHostState();
}

Task<> KXHostSessionController::updateScreenLocked(bool locked) {
    if (screenLocked_ == locked) co_return;
    screenLocked_ = locked;
    co_await sendHostState();
}

Task<> KXHostSessionController::updatePermissions(bool screen, bool input) {
    const bool oldInput = permissions_.input;
    permissions_ = {screen, input};
    co_await sendPresence();
    if (!screen) {
        // The loss applies to whatever session runs now, and to a setup in progress.
        if (reservation_)
            cancelReservation(reservation_->sessionId, SessionEndReason::permissionScreen);
        if (activeSession_)
            co_await stopSession(SessionEndReason::permissionScreen, true, std::nullopt);
        co_return;
    }
    if (oldInput && !input && activeSession_ &&
        activeSession_->grants.access == AccessLevel::control)
        lowerActiveSessionToView();
}

Task<> KXHostSessionController::restrictSessionToView(std::string viewerId) {
    if (activeSession_ && activeSession_->viewerId == viewerId &&
        activeSession_->grants != viewOnlyGrants)
        lowerActiveSessionToView();
    co_return;
}

void KXHostSessionController::lowerActiveSessionToView() {
    activeSession_->grants = viewOnlyGrants;
    activeSession_->micEnabled = false;
    emit(hostevent::ReleaseAll{});
    emit(hostevent::MicStateChanged{false});
    sendControl(
        ControlChannelMessage::permChanged(ControlPermChanged{permissions_, viewOnlyGrants}));
}

Task<> KXHostSessionController::setPaused(bool paused) {
    paused_ = paused;
    if (paused) {
        if (reservation_) cancelReservation(reservation_->sessionId, SessionEndReason::paused);
        if (activeSession_) co_await stopSession(SessionEndReason::paused, true, std::nullopt);
    }
    co_await sendPresence();
}

// ---------------------------------------------------------------- owner decisions

Task<> KXHostSessionController::reloadPairedDevices() {
    std::vector<PairedViewerRecord> viewers = co_await deps_.store->allViewers();
    ConnectRequestGuard rebuilt;
    for (const PairedViewerRecord& viewer : viewers) {
        try {
            rebuilt.registerPairedViewer(viewer.deviceId, viewer.publicKeyX963.bytes);
        } catch (const std::exception&) {
        }
    }
    // A revocation the store does not hold yet stays in force.
    for (const std::string& viewerId : revocationsInProgress_) rebuilt.revokeViewer(viewerId);
    requestGuard_.refreshPairedViewers(rebuilt);
}

Task<> KXHostSessionController::endEverythingOf(std::string viewerId, SessionEndReason reason) {
    if (reservation_ && reservation_->viewerId == viewerId)
        cancelReservation(reservation_->sessionId, reason);
    if (pendingApproval_ && pendingApproval_->viewerId == viewerId) {
        auto pending = std::move(pendingApproval_);
        pending->timer.cancel();
        pending->wait->answer(false);
    }
    if (activeSession_ && activeSession_->viewerId == viewerId)
        co_await stopSessionIfCurrent(activeSession_->sessionId, reason, true, std::nullopt);
}

// Every in-memory step first, the store last, so a failed save cannot leave the viewer in.
// While the session end and the store step wait, requests of that viewer are refused by the
// guard, which keeps the revocation through any reload; what the viewer got meanwhile all the
// same is ended once the store holds the revocation.
Task<> KXHostSessionController::revokeViewer(std::string viewerId) {
    requestGuard_.revokeViewer(viewerId);
    revocationsInProgress_.insert(viewerId);
    // The store step runs and the in-progress mark goes even when ending the viewer's session
    // fails: a mark left behind would refuse that viewer's next pairing until a restart.
    std::exception_ptr endError;
    try {
        co_await endEverythingOf(viewerId, SessionEndReason::revoked);
    } catch (const std::exception& error) {
        log(std::string("host revoke_end_failed error=") + error.what());
        endError = std::current_exception();
    }
    std::exception_ptr saveError;
    try {
        co_await deps_.store->removeViewer(viewerId, true);
    } catch (const std::exception& error) {
        log(std::string("host revoke_save_failed error=") + error.what());
        saveError = std::current_exception();
    }
    requestGuard_.revokeViewer(viewerId);
    revocationsInProgress_.erase(revocationsInProgress_.find(viewerId));
    co_await endEverythingOf(viewerId, SessionEndReason::revoked);
    co_await sendSignaling(
        WSMessageBody::make<WSMessageBody::Case::linkRemove>(PeerIdBody{viewerId}));
    if (saveError) std::rethrow_exception(saveError);
    if (endError) std::rethrow_exception(endError);
}

}  // namespace kx
