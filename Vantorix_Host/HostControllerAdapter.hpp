#pragma once
// HostControllerAdapter: the host core's controller port over the real host session
// controller. Awaited calls are the controller's own operations (they run on its executor and
// keep it alive while they run); the fire-and-forget ones are posted to its executor, so the
// main thread never touches the controller's state.

#include <memory>

#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "Vantorix_Host/HostPorts.hpp"

namespace kx {

class HostControllerAdapter final : public HostSessionControllerPort {
  public:
    explicit HostControllerAdapter(std::shared_ptr<KXHostSessionController> controller);

    Task<> setDisplays(std::vector<DisplayInfo> displays, std::string activeDisplayId) override;
    Task<> setMicDriverStatus(AudioDriverStatus status) override;
    Task<> setPermissions(bool screen, bool input) override;
    Task<> setPaused(bool paused) override;
    Task<> setScreenLocked(bool locked) override;
    Task<> startPreprobeLoop() override;
    void signalingDidReconnect() override;
    Task<> refreshRequestGuard() override;
    Task<> revokeViewer(std::string viewerId) override;
    Task<> restrictSessionToView(std::string viewerId) override;
    Task<> endSession(SessionEndReason reason, bool notifyPeer) override;
    void sendNotice(std::string code, std::string message) override;
    void sendUnlockScreenResult(bool ok, std::string reason) override;
    void respondToApproval(std::string sessionId, bool accept) override;
    void sendClipboard(ClipChannelMessage message) override;
    void sendFileControl(ControlChannelMessage message) override;
    void closeFileChannel(std::string tid) override;

    // Stops the preprobe loop on the controller's executor and waits for it.
    Task<> stopPreprobeLoop();
    // Installs (or, with empty ones, clears) the event handler and the statistics closure on
    // the controller's executor.
    Task<> setHandlers(KXHostSessionController::EventHandler events,
                       KXHostSessionController::StatsCollector stats);

    const std::shared_ptr<KXHostSessionController>& controller() const { return controller_; }

  private:
    template <class Fn>
    void onController(Fn fn) {
        controller_->actorExecutor().post([weak = std::weak_ptr(controller_), fn = std::move(fn)] {
            if (auto c = weak.lock()) fn(*c);
        });
    }

    std::shared_ptr<KXHostSessionController> controller_;
};

}  // namespace kx
