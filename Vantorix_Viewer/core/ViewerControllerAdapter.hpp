#pragma once
// ViewerControllerAdapter: the viewer core's controller port over the real viewer session
// controller. Every call hops onto the controller's executor, runs the controller's own
// operation there (awaited ones to their end) and resumes the caller on its own executor, so
// the main thread never touches the controller's state. Calls that answer nothing are posted.

#include <memory>

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"
#include "Vantorix_Viewer/core/ViewerPorts.hpp"

namespace kx {

class ViewerControllerAdapter final : public ViewerControllerPort {
  public:
    explicit ViewerControllerAdapter(std::shared_ptr<KXViewerSessionController> controller);

    Task<> setEventHandler(EventHandler handler) override;
    Task<> connect(PairedHostRecord host, ConnectPurpose purpose, RelayUserPolicy relayPolicy,
                   bool preferRelayFirst, bool forceTakeover,
                   double requestTimeoutSeconds) override;
    Task<> cancel() override;
    Task<> disconnect(SessionEndReason reason, bool emitEnded, bool notifyPeer,
                      std::optional<std::string> peerName) override;
    Task<> handleSignalingReconnected() override;
    Task<> preprobeLocalNetwork() override;
    Task<> handleNetworkChanged() override;
    Task<std::optional<std::string>> activeSessionId() override;
    Task<std::optional<SessionGrants>> activeGrants() override;
    Task<std::optional<double>> secondsSinceLastFrame() override;
    void respondToRelayDecision(bool allow) override;
    void enterBackgroundOrInterrupt() override;
    Task<> sendPointerMove(double x, double y, std::uint64_t seq) override;
    Task<> sendMouseButton(MouseButton button, bool down, double x, double y,
                           std::int64_t clicks) override;
    Task<> sendScroll(double dx, double dy, ScrollUnit unit, ScrollPhase phase, double x,
                      double y) override;
    Task<> sendKey(std::uint32_t usage, bool down) override;
    Task<> sendModifiers(ModifiersMessage modifiers) override;
    Task<> sendText(std::string text) override;
    Task<> sendReleaseAll() override;
    Task<bool> sendUnlockScreen(Wiped<std::string> password) override;
    Task<bool> sendClipboard(ClipChannelMessage message) override;
    Task<bool> sendFileControl(ControlChannelMessage message) override;
    Task<> sendFileChunk(std::string tid, std::vector<std::uint8_t> frame) override;
    Task<> drainFileChannel(std::string tid) override;
    void closeFileChannel(std::string tid) override;
    Task<> setDownlinkAudioEnabled(bool enabled) override;
    Task<bool> setMicEnabled(bool enabled) override;
    Task<> setVideoPrefs(VideoQualityMode mode, std::int64_t maxFps,
                         std::optional<std::int64_t> maxWidth) override;
    Task<> selectDisplay(std::string displayId) override;
    // Over the controller's audio boxes only.
    std::shared_ptr<ViewerAudioEndpoint> audioEndpoint() override;

    const std::shared_ptr<KXViewerSessionController>& controller() const { return controller_; }

  private:
    std::shared_ptr<KXViewerSessionController> controller_;
};

}  // namespace kx
