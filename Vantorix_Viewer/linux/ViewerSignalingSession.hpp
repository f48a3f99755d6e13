#pragma once
// ViewerSignalingSession: the real connection objects of one server URL — the WebSocket client,
// the viewer pairing coordinator, the viewer session controller and the envelope router between
// them — behind the viewer core's connection port. Every envelope goes through the router: the
// state object's own step (it only queues presence for the main thread), then the pairing
// coordinator, then the controller's inbox.

#include <memory>
#include <string>

#include "KXMedia/WebRTCEngine.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "KXSession/SignalingClientLink.hpp"
#include "KXSession/SignalingEnvelopeRouter.hpp"
#include "KXSession/ViewerPairingCoordinator.hpp"
#include "KXSession/WebSocketSignalingClient.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "crypto/DeviceIdentity.hpp"

namespace kx {

struct ViewerSignalingSessionParts {
    std::shared_ptr<Executor> executor;  // the actors' executor
    Timers* timers = nullptr;            // continuous clock
    DeviceIdentity identity;
    std::shared_ptr<LocalPairedDeviceStore> store;
    // Role viewer, platform, version and trusted certificates; the URL is filled in per
    // connection.
    WebSocketSignalingClient::Settings client;
    std::string viewerName;   // the computer's name, else "Mac Viewer"
    std::string viewerModel;  // the machine's model
    KXViewerSessionController::Config controller;
    std::shared_ptr<WebRTCEngineFactory> engineFactory;
    LocalProbeEnvironment probeEnvironment = LocalProbeEnvironment::system();
    KXSessionDiagnostics* diagnostics = nullptr;  // none: the shared log
    // Where the controller's decoded pictures go (the media controls' proxy); none: nowhere.
    std::shared_ptr<VideoRenderer> videoRenderer;
};

// What the viewer's hello announces (role viewer; the wire's platform value stays "macos").
WebSocketSignalingClient::Settings viewerClientSettings(std::string appVersion, std::string build);
// The session controller's settings for the viewer's connections.
KXViewerSessionController::Config viewerControllerConfig(std::string appVersion);
// The name the viewer pairs under: the computer's name, else "Mac Viewer".
std::string viewerPairingName();

class ViewerSignalingSession final : public ViewerSignalingConnection,
                                     public std::enable_shared_from_this<ViewerSignalingSession> {
  public:
    // `serverURLString` is the setting as stored (untrimmed): the pairing coordinator keeps it
    // with each paired host.
    ViewerSignalingSession(const ViewerSignalingSessionParts& parts, const SignalingServerURL& url,
                           std::string serverURLString);

    Task<> wire(EnvelopeHandler appStep) override;
    void setStateHandler(std::function<void(SignalingConnectionState)> handler) override;
    Task<> connect() override;
    Task<> send(WSMessageBody body) override;
    std::shared_ptr<ViewerPairingPort> pairing() override { return pairing_; }
    std::shared_ptr<ViewerControllerPort> controller() override { return adapter_; }
    Task<> tearDown() override;

    const std::shared_ptr<KXViewerSessionController>& sessionController() const {
        return controller_;
    }

  private:
    ViewerSignalingSessionParts parts_;
    SignalingClientLink link_;
    std::shared_ptr<ViewerPairingCoordinator> coordinator_;
    std::shared_ptr<KXViewerSessionController> controller_;
    std::shared_ptr<ViewerPairingPort> pairing_;
    std::shared_ptr<ViewerControllerPort> adapter_;
    std::shared_ptr<SignalingEnvelopeRouter> router_;
};

// The coordinator and the controller behind the core's ports (shared with the in-process
// connection of the tests).
std::shared_ptr<ViewerPairingPort> viewerPairingPort(
    std::shared_ptr<ViewerPairingCoordinator> coordinator);
std::shared_ptr<ViewerControllerPort> viewerControllerPort(
    std::shared_ptr<KXViewerSessionController> controller);
// The controller's step of the router: it only queues the envelope in the controller's inbox.
SignalingEnvelopeRouter::Handler viewerControllerStep(
    const std::shared_ptr<KXViewerSessionController>& controller);
// The router of one connection: appStep, then the coordinator, then `controllerStep`.
std::shared_ptr<SignalingEnvelopeRouter> viewerEnvelopeRouter(
    std::shared_ptr<Executor> executor, ViewerSignalingConnection::EnvelopeHandler appStep,
    const std::shared_ptr<ViewerPairingCoordinator>& coordinator,
    SignalingEnvelopeRouter::Handler controllerStep);

}  // namespace kx
