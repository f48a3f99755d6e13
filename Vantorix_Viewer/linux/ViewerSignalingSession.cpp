#include "Vantorix_Viewer/linux/ViewerSignalingSession.hpp"

#include "Vantorix_Viewer/core/ViewerControllerAdapter.hpp"

#include "Vantorix_Host/HostSignalingSession.hpp"
#include "Vantorix_Host/HostStartup.hpp"

namespace kx {
namespace {

class CoordinatorPort final : public ViewerPairingPort {
  public:
    explicit CoordinatorPort(std::shared_ptr<ViewerPairingCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}
    Task<PendingViewerPairingConfirmation> startQRPairing(std::string uri) override {
        return coordinator_->startQRPairing(std::move(uri));
    }
    Task<PendingViewerPairingConfirmation> startCodePairing(std::string code) override {
        return coordinator_->startCodePairing(std::move(code));
    }
    Task<PairedHostRecord> awaitHostConfirmAndFinish() override {
        return coordinator_->awaitHostConfirmAndFinish();
    }
    Task<> cancel() override { return coordinator_->cancel(); }

  private:
    std::shared_ptr<ViewerPairingCoordinator> coordinator_;
};

Task<> toPairing(std::weak_ptr<ViewerPairingCoordinator> weak, WSEnvelope envelope) {
    if (auto coordinator = weak.lock()) co_await coordinator->handleEnvelope(std::move(envelope));
}

// The controller only queues the envelope in its inbox: nothing long holds the router.
Task<> toController(std::weak_ptr<KXViewerSessionController> weak, WSEnvelope envelope) {
    if (auto controller = weak.lock()) controller->receiveEnvelope(std::move(envelope));
    co_return;
}

std::shared_ptr<WebSocketSignalingClient> makeClient(const ViewerSignalingSessionParts& parts,
                                                     const SignalingServerURL& url) {
    WebSocketSignalingClient::Settings settings = parts.client;
    settings.serverURL = HostSignalingSession::text(url);
    return std::make_shared<WebSocketSignalingClient>(parts.executor, *parts.timers, settings,
                                                      parts.identity, systemWallClock(),
                                                      parts.timers->steadyClock());
}

}  // namespace

WebSocketSignalingClient::Settings viewerClientSettings(std::string appVersion, std::string build) {
    WebSocketSignalingClient::Settings settings;
    settings.role = DeviceRole::viewer;
    settings.platform = DevicePlatform::macos;
    settings.appVersion = std::move(appVersion);
    settings.build = std::move(build);
    return settings;
}

KXViewerSessionController::Config viewerControllerConfig(std::string appVersion) {
    KXViewerSessionController::Config config;
    config.loopbackOnlyForTesting = false;
    config.recoveryTotalTimeoutSeconds = 16;
    config.directUpgradeProbeIntervalSeconds = 2.5;
    config.directUpgradePhaseBBackoffsSeconds = {30, 120, 300, 600};
    config.preprobeMaxAgeMs = 30000;
    config.socketRetireDelaySeconds = 2;
    config.appVersion = std::move(appVersion);
    return config;
}

std::string viewerPairingName() {
    std::string name = HostStartup::computerName();
    return name.empty() ? "Mac Viewer" : name;
}

std::shared_ptr<ViewerPairingPort> viewerPairingPort(
    std::shared_ptr<ViewerPairingCoordinator> coordinator) {
    return std::make_shared<CoordinatorPort>(std::move(coordinator));
}

std::shared_ptr<ViewerControllerPort> viewerControllerPort(
    std::shared_ptr<KXViewerSessionController> controller) {
    return std::make_shared<ViewerControllerAdapter>(std::move(controller));
}

SignalingEnvelopeRouter::Handler viewerControllerStep(
    const std::shared_ptr<KXViewerSessionController>& controller) {
    return [weak = std::weak_ptr(controller)](WSEnvelope e) { return toController(weak, e); };
}

std::shared_ptr<SignalingEnvelopeRouter> viewerEnvelopeRouter(
    std::shared_ptr<Executor> executor, ViewerSignalingConnection::EnvelopeHandler appStep,
    const std::shared_ptr<ViewerPairingCoordinator>& coordinator,
    SignalingEnvelopeRouter::Handler controllerStep) {
    return std::make_shared<SignalingEnvelopeRouter>(
        std::move(executor),
        std::vector<SignalingEnvelopeRouter::Handler>{
            std::move(appStep),
            [weak = std::weak_ptr(coordinator)](WSEnvelope e) { return toPairing(weak, e); },
            std::move(controllerStep)});
}

ViewerSignalingSession::ViewerSignalingSession(const ViewerSignalingSessionParts& parts,
                                               const SignalingServerURL& url,
                                               std::string serverURLString)
    : parts_(parts),
      client_(makeClient(parts, url)),
      coordinator_(std::make_shared<ViewerPairingCoordinator>(
          parts.executor, parts.identity, client_, parts.store, std::move(serverURLString),
          parts.viewerName, parts.viewerModel)),
      controller_(KXViewerSessionController::make(parts.executor, parts.controller,
                                                  KXViewerSessionController::Dependencies{
                                                      .identity = parts.identity,
                                                      .transport = client_,
                                                      .timers = parts.timers,
                                                      .wallClockNowMs = systemWallClock(),
                                                      .monotonicNowMs = parts.timers->steadyClock(),
                                                      .engineFactory = parts.engineFactory,
                                                      .probeEnvironment = parts.probeEnvironment,
                                                  })),
      pairing_(viewerPairingPort(coordinator_)),
      adapter_(viewerControllerPort(controller_)) {}

Task<> ViewerSignalingSession::wire(EnvelopeHandler appStep) {
    router_ = viewerEnvelopeRouter(parts_.executor, std::move(appStep), coordinator_,
                                   viewerControllerStep(controller_));
    co_await client_->setMessageHandler([weak = std::weak_ptr(router_)](const WSEnvelope& e) {
        if (auto router = weak.lock()) router->routeSignalingMessage(e);
    });
}

void ViewerSignalingSession::setStateHandler(
    std::function<void(SignalingConnectionState)> handler) {
    // Posted to the client's executor ahead of any later connect, which hops there after it.
    spawnCatching(*parts_.executor,
                  client_->setStateHandler(
                      [handler = std::move(handler)](const SignalingConnectionState& state) {
                          if (handler) handler(state);
                      }),
                  "viewer signaling state handler");
}

Task<> ViewerSignalingSession::connect() {
    co_await client_->connect();
}

Task<> ViewerSignalingSession::send(WSMessageBody body) {
    co_await client_->send(std::move(body), std::nullopt);
}

Task<> ViewerSignalingSession::tearDown() {
    auto self = shared_from_this();
    co_await coordinator_->cancel();
    co_await controller_->cancel();
    if (router_) router_->clear();
    co_await client_->setMessageHandler({});
    co_await client_->setStateHandler({});
    co_await client_->disconnect(false);
}

}  // namespace kx
