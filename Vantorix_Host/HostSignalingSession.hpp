#pragma once
// HostSignalingSession: the real connection objects of one server URL — the WebSocket client,
// the host pairing coordinator, the host session controller and the envelope router between
// them — behind the signaling loop's connection port.
//
// Envelopes go through the router: the pairing coordinator takes each in turn, then the
// controller queues it in its own inbox (the controller runs the long work, such as an
// approval wait, as its own tasks). The controller's events go to the session-event handling,
// its statistics closure samples the host load.

#include <memory>
#include <string>

#include "KXMedia/WebRTCEngine.hpp"
#include "KXSession/HostPairingCoordinator.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "KXSession/SignalingClientLink.hpp"
#include "KXSession/SignalingEnvelopeRouter.hpp"
#include "KXSession/WebSocketSignalingClient.hpp"
#include "Vantorix_Host/HostControllerAdapter.hpp"
#include "Vantorix_Host/HostPairingHandlers.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "Vantorix_Host/HostSessionEvents.hpp"
#include "crypto/DeviceIdentity.hpp"

namespace kx {

struct HostSignalingSessionParts {
    std::shared_ptr<Executor> executor;  // the actors' executor
    Timers* timers = nullptr;            // continuous clock
    DeviceIdentity identity;
    std::shared_ptr<LocalPairedDeviceStore> store;
    // Role, platform, version and trusted certificates; the URL is filled in per connection.
    WebSocketSignalingClient::Settings client;
    std::string deviceName;
    std::string hostModel;
    KXHostSessionController::Config controller;
    std::shared_ptr<WebRTCEngineFactory> engineFactory;
    LocalProbeEnvironment probeEnvironment = LocalProbeEnvironment::system();
    std::weak_ptr<HostSessionEvents> events;
    std::weak_ptr<HostPairingHandlers> pairing;
    // Sees every controller event before the session-event handling does (on the controller's
    // executor: post anything longer); for the program's own lines.
    std::function<void(const HostSessionEvent&)> eventTap;
};

class HostSignalingSession final : public HostSignalingConnection {
  public:
    HostSignalingSession(const HostSignalingSessionParts& parts, const SignalingServerURL& url);

    Task<> wire() override;
    void setStateHandler(std::function<void(SignalingConnectionState)> handler) override;
    Task<> connect() override;
    HostSessionControllerPort& controller() override { return adapter_; }
    Task<ActivePairingInvite> openInvite(int ttlSeconds) override;
    Task<> cancelInvite() override;
    Task<> setHostName(std::string name) override;
    Task<> tearDown() override;

    HostPairingApproval& approval() { return approval_; }
    const std::shared_ptr<HostPairingCoordinator>& coordinator() const { return coordinator_; }
    const std::shared_ptr<KXHostSessionController>& sessionController() const {
        return controller_;
    }

  private:
    HostSignalingSessionParts parts_;
    SignalingClientLink link_;
    std::shared_ptr<HostPairingCoordinator> coordinator_;
    std::shared_ptr<KXHostSessionController> controller_;
    std::shared_ptr<SignalingEnvelopeRouter> router_;
    HostControllerAdapter adapter_;
    HostPairingCoordinatorApproval approval_;
};

}  // namespace kx
