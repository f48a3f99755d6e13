#include "Vantorix_Host/HostSignalingSession.hpp"

namespace kx {
namespace {

Task<> toPairing(std::weak_ptr<HostPairingCoordinator> weak, WSEnvelope envelope) {
    if (auto coordinator = weak.lock()) co_await coordinator->handleEnvelope(std::move(envelope));
}

// The controller only queues the envelope in its inbox: nothing long holds the router.
Task<> toController(std::weak_ptr<KXHostSessionController> weak, WSEnvelope envelope) {
    if (auto controller = weak.lock()) controller->receiveEnvelope(std::move(envelope));
    co_return;
}

std::shared_ptr<WebSocketSignalingClient> makeClient(const HostSignalingSessionParts& parts,
                                                     const SignalingServerURL& url) {
    WebSocketSignalingClient::Settings settings = parts.client;
    settings.serverURL = HostSignalingSession::text(url);
    return std::make_shared<WebSocketSignalingClient>(parts.executor, *parts.timers, settings,
                                                      parts.identity, systemWallClock(),
                                                      parts.timers->steadyClock());
}

}  // namespace

std::string HostSignalingSession::text(const SignalingServerURL& url) {
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    return std::string(url.secure ? "wss://" : "ws://") + host + ":" + std::to_string(url.port) +
           url.target;
}

HostSignalingSession::HostSignalingSession(const HostSignalingSessionParts& parts,
                                           const SignalingServerURL& url)
    : parts_(parts),
      client_(makeClient(parts, url)),
      coordinator_(std::make_shared<HostPairingCoordinator>(parts.executor, parts.identity, client_,
                                                            parts.store, url.host, parts.deviceName,
                                                            parts.hostModel)),
      controller_(KXHostSessionController::make(parts.executor, parts.controller,
                                                KXHostSessionController::Dependencies{
                                                    .identity = parts.identity,
                                                    .transport = client_,
                                                    .store = parts.store,
                                                    .timers = parts.timers,
                                                    .engineFactory = parts.engineFactory,
                                                    .probeEnvironment = parts.probeEnvironment,
                                                })),
      router_(std::make_shared<SignalingEnvelopeRouter>(
          parts.executor,
          [weak = std::weak_ptr(coordinator_)](WSEnvelope e) { return toPairing(weak, e); },
          [weak = std::weak_ptr(controller_)](WSEnvelope e) { return toController(weak, e); })),
      adapter_(controller_),
      approval_(coordinator_) {}

Task<> HostSignalingSession::wire() {
    // The request guard, the pairing handlers, the controller's event handler and statistics
    // closure, and last the router, so that every envelope finds all of them in place.
    co_await adapter_.refreshRequestGuard();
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
    co_await client_->setMessageHandler([weak = std::weak_ptr(router_)](const WSEnvelope& e) {
        if (auto router = weak.lock()) router->routeSignalingMessage(e);
    });
}

void HostSignalingSession::setStateHandler(std::function<void(SignalingConnectionState)> handler) {
    // Posted to the client's executor ahead of any later connect, which hops there after it.
    spawnCatching(*parts_.executor,
                  client_->setStateHandler(
                      [handler = std::move(handler)](const SignalingConnectionState& state) {
                          if (handler) handler(state);
                      }),
                  "signaling state handler");
}

Task<> HostSignalingSession::connect() {
    co_await client_->connect();
}

Task<ActivePairingInvite> HostSignalingSession::openInvite(int ttlSeconds) {
    auto coordinator = coordinator_;
    co_return co_await coordinator->openInvite(ttlSeconds);
}

Task<> HostSignalingSession::cancelInvite() {
    auto coordinator = coordinator_;
    co_await coordinator->cancelInvite();
}

Task<> HostSignalingSession::tearDown() {
    co_await adapter_.endSession(SessionEndReason::networkChanged, true);
    co_await adapter_.stopPreprobeLoop();
    router_->clear();
    co_await adapter_.setHandlers({}, {});
    co_await coordinator_->setOnConfirmationRequired({});
    co_await coordinator_->setOnPairingCompleted({});
    co_await client_->setMessageHandler({});
    co_await client_->setStateHandler({});
    co_await client_->disconnect(false);
}

}  // namespace kx
