#include "Vantorix_Host/HostControllerAdapter.hpp"

namespace kx {
namespace {

// Runs fn on the controller's executor, then resumes the caller on its own.
template <class Fn>
Task<> runOn(std::shared_ptr<KXHostSessionController> controller, Fn fn) {
    Executor* back = Executor::current();
    co_await controller->actorExecutor().schedule();
    fn(*controller);
    if (back) co_await back->schedule();
}

}  // namespace

HostControllerAdapter::HostControllerAdapter(std::shared_ptr<KXHostSessionController> controller)
    : controller_(std::move(controller)) {}

Task<> HostControllerAdapter::setDisplays(std::vector<DisplayInfo> displays,
                                          std::string activeDisplayId) {
    return controller_->updateDisplays(std::move(displays), std::move(activeDisplayId));
}

Task<> HostControllerAdapter::setMicDriverStatus(AudioDriverStatus status) {
    return controller_->updateMicDriverStatus(status);
}

Task<> HostControllerAdapter::setPermissions(bool screen, bool input) {
    return controller_->updatePermissions(screen, input);
}

Task<> HostControllerAdapter::setPaused(bool paused) {
    return controller_->setPaused(paused);
}

Task<> HostControllerAdapter::setScreenLocked(bool locked) {
    return controller_->updateScreenLocked(locked);
}

Task<> HostControllerAdapter::startPreprobeLoop() {
    return runOn(controller_, [](KXHostSessionController& c) { c.startIdlePreprobeLoop(); });
}

Task<> HostControllerAdapter::stopPreprobeLoop() {
    return runOn(controller_, [](KXHostSessionController& c) { c.stopIdlePreprobeLoop(); });
}

Task<> HostControllerAdapter::setHandlers(KXHostSessionController::EventHandler events,
                                          KXHostSessionController::StatsCollector stats) {
    return runOn(controller_, [events = std::move(events),
                               stats = std::move(stats)](KXHostSessionController& c) mutable {
        c.setEventHandler(std::move(events));
        c.setStatsCollector(std::move(stats));
    });
}

void HostControllerAdapter::signalingDidReconnect() {
    spawnCatching(controller_->actorExecutor(), controller_->handleSignalingReconnected(),
                  "host controller reconnect");
}

Task<> HostControllerAdapter::refreshRequestGuard() {
    return controller_->reloadPairedDevices();
}

Task<> HostControllerAdapter::revokeViewer(std::string viewerId) {
    return controller_->revokeViewer(std::move(viewerId));
}

Task<> HostControllerAdapter::restrictSessionToView(std::string viewerId) {
    return controller_->restrictSessionToView(std::move(viewerId));
}

Task<> HostControllerAdapter::endSession(SessionEndReason reason, bool notifyPeer) {
    return controller_->stopSession(reason, notifyPeer, std::nullopt);
}

void HostControllerAdapter::sendNotice(std::string code, std::string message) {
    onController([code = std::move(code), message = std::move(message)](
                     KXHostSessionController& c) { c.sendNotice(code, message); });
}

void HostControllerAdapter::sendUnlockScreenResult(bool ok, std::string reason) {
    onController([ok, reason = std::move(reason)](KXHostSessionController& c) {
        c.sendUnlockScreenResult(ok, reason);
    });
}

void HostControllerAdapter::respondToApproval(std::string sessionId, bool accept) {
    onController([sessionId = std::move(sessionId), accept](KXHostSessionController& c) {
        c.respondToApproval(sessionId, accept);
    });
}

void HostControllerAdapter::sendClipboard(ClipChannelMessage message) {
    onController(
        [message = std::move(message)](KXHostSessionController& c) { c.sendClipboard(message); });
}

void HostControllerAdapter::sendFileControl(ControlChannelMessage message) {
    onController(
        [message = std::move(message)](KXHostSessionController& c) { c.sendFileControl(message); });
}

void HostControllerAdapter::closeFileChannel(std::string tid) {
    onController([tid = std::move(tid)](KXHostSessionController& c) { c.closeFileChannel(tid); });
}

}  // namespace kx
