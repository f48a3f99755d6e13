#include "Vantorix_Viewer/linux/ViewerSignalingSession.hpp"

#include "Vantorix_Viewer/core/ViewerControllerAdapter.hpp"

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
    return controllerInboxStep(controller);
}

std::shared_ptr<SignalingEnvelopeRouter> viewerEnvelopeRouter(
    std::shared_ptr<Executor> executor, ViewerSignalingConnection::EnvelopeHandler appStep,
    const std::shared_ptr<ViewerPairingCoordinator>& coordinator,
    SignalingEnvelopeRouter::Handler controllerStep) {
    return std::make_shared<SignalingEnvelopeRouter>(
        std::move(executor),
        std::vector<SignalingEnvelopeRouter::Handler>{std::move(appStep), pairingStep(coordinator),
                                                      std::move(controllerStep)});
}

ViewerSignalingSession::ViewerSignalingSession(const ViewerSignalingSessionParts& parts,
                                               const SignalingServerURL& url,
                                               std::string serverURLString)
    : parts_(parts),
      link_(parts.executor, *parts.timers, parts.client, parts.identity, url,
            "viewer signaling state handler"),
      coordinator_(std::make_shared<ViewerPairingCoordinator>(
          parts.executor, parts.identity, link_.client(), parts.store, std::move(serverURLString),
          parts.viewerName, parts.viewerModel)),
      controller_(KXViewerSessionController::make(parts.executor, parts.controller,
                                                  KXViewerSessionController::Dependencies{
                                                      .identity = parts.identity,
                                                      .transport = link_.client(),
                                                      .timers = parts.timers,
                                                      .wallClockNowMs = systemWallClock(),
                                                      .monotonicNowMs = parts.timers->steadyClock(),
                                                      .engineFactory = parts.engineFactory,
                                                      .probeEnvironment = parts.probeEnvironment,
                                                      .diagnostics = parts.diagnostics,
                                                  })),
      pairing_(viewerPairingPort(coordinator_)),
      adapter_(viewerControllerPort(controller_)) {
    // On the controller's executor, like every call of the controller's own.
    if (parts_.videoRenderer)
        parts_.executor->post([controller = controller_, renderer = parts_.videoRenderer] {
            controller->attachVideoRenderer(renderer);
        });
}

Task<> ViewerSignalingSession::wire(EnvelopeHandler appStep) {
    router_ = viewerEnvelopeRouter(parts_.executor, std::move(appStep), coordinator_,
                                   viewerControllerStep(controller_));
    co_await link_.routeTo(router_);
}

void ViewerSignalingSession::setStateHandler(
    std::function<void(SignalingConnectionState)> handler) {
    link_.setStateHandler(std::move(handler));
}

Task<> ViewerSignalingSession::connect() {
    co_await link_.connect();
}

Task<> ViewerSignalingSession::send(WSMessageBody body) {
    co_await link_.client()->send(std::move(body), std::nullopt);
}

Task<> ViewerSignalingSession::tearDown() {
    auto self = shared_from_this();
    co_await coordinator_->cancel();
    co_await controller_->cancel();
    if (router_) router_->clear();
    if (parts_.videoRenderer)
        parts_.executor->post([controller = controller_, renderer = parts_.videoRenderer] {
            controller->detachVideoRenderer(renderer);
        });
    co_await link_.close();
}

}  // namespace kx
