/*
 * Builds the connection objects of one server URL around a single signaling client and takes them
 * through wiring, connect and tear-down. The coordinator and the controller both use the client
 * that the link provides, and the router passes incoming envelopes through the steps of these two.
 * wire has to finish before connect, or envelopes could arrive with no handlers in place. tearDown
 * ends the session first and closes the socket last.
 */
#include "Vantorix_Host/HostSignalingSession.hpp"

namespace kx {

// Members are initialised in the order the class declares them, and the dependencies follow that
// order: link_ must exist before the coordinator and the controller take its client, and both of
// them before the router, adapter_ and approval_ take them. Reordering the fields in the class
// would hand out objects not yet built.
HostSignalingSession::HostSignalingSession(const HostSignalingSessionParts& parts,
                                           const SignalingServerURL& url)
    : parts_(parts),
      link_(parts.executor, *parts.timers, parts.client, parts.identity, url,
            "signaling state handler"),
      coordinator_(std::make_shared<HostPairingCoordinator>(parts.executor, parts.identity,
                                                            link_.client(), parts.store, url.host,
                                                            parts.deviceName, parts.hostModel)),
      controller_(KXHostSessionController::make(parts.executor, parts.controller,
                                                KXHostSessionController::Dependencies{
                                                    .identity = parts.identity,
                                                    .transport = link_.client(),
                                                    .store = parts.store,
                                                    .timers = parts.timers,
                                                    .engineFactory = parts.engineFactory,
                                                    .probeEnvironment = parts.probeEnvironment,
                                                })),
      router_(std::make_shared<SignalingEnvelopeRouter>(parts.executor, pairingStep(coordinator_),
                                                        controllerInboxStep(controller_))),
      adapter_(controller_),
      approval_(coordinator_) {}

Task<> HostSignalingSession::wire() {
    // The request guard, the pairing handlers, the controller's event handler and statistics
    // closure, and last the router, so that every envelope finds all of them in place.
    co_await adapter_.refreshRequestGuard();
    // Both targets are held weakly, so a connection does not keep them alive. If one is gone its
    // step is skipped and the rest is still wired.
    if (auto pairing = parts_.pairing.lock()) co_await pairing->install(coordinator_);
    if (auto events = parts_.events.lock()) {
        auto handler = events->eventHandler();
        if (parts_.eventTap)
            handler = [tap = parts_.eventTap, handler](const HostSessionEvent& event) {
                tap(event);
                handler(event);
            };
        co_await adapter_.setHandlers(std::move(handler), events->statsCollector());
    }
    co_await link_.routeTo(router_);
}

void HostSignalingSession::setStateHandler(std::function<void(SignalingConnectionState)> handler) {
    link_.setStateHandler(std::move(handler));
}

Task<> HostSignalingSession::connect() {
    co_await link_.connect();
}

Task<ActivePairingInvite> HostSignalingSession::openInvite(int ttlSeconds) {
    // The local copy keeps the coordinator alive until the call finishes, even if this session is
    // released while it is suspended; the two calls below do the same.
    auto coordinator = coordinator_;
    co_return co_await coordinator->openInvite(ttlSeconds);
}

Task<> HostSignalingSession::cancelInvite() {
    auto coordinator = coordinator_;
    co_await coordinator->cancelInvite();
}

Task<> HostSignalingSession::setHostName(std::string name) {
    auto coordinator = coordinator_;
    co_await coordinator->setHostName(std::move(name));
}

Task<> HostSignalingSession::tearDown() {
    // The session ends while handlers and socket are still in place. The router is cleared before
    // the handlers go. The members are used directly here, so this object must outlive the task.
    co_await adapter_.endSession(SessionEndReason::networkChanged, true);
    co_await adapter_.stopPreprobeLoop();
    router_->clear();
    co_await adapter_.setHandlers({}, {});
    co_await coordinator_->setOnConfirmationRequired({});
    co_await coordinator_->setOnPairingCompleted({});
    co_await link_.close();
}

}  // namespace kx
