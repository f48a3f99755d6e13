#pragma once
// Ports of the host core: what the capturer, the microphone bridge, the windows and one
// signaling connection (client, pairing coordinator and session controller) offer it. The real
// adapters plug in here; tests plug in fakes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <filesystem>

#include "KXMedia/ScreenCaptureTypes.hpp"
#include "KXSession/ActivePairingInvite.hpp"
#include "KXSession/SignalingConnection.hpp"
#include "KXSession/SignalingConnectionState.hpp"
#include "KXSession/SignalingServerURL.hpp"
#include "Vantorix_Host/HostTypes.hpp"
#include "input/ScreenLockState.hpp"
#include "input/WipingAllocator.hpp"
#include "protocol/ClipChannelMessage.hpp"
#include "protocol/ControlChannelMessage.hpp"
#include "runtime/Task.hpp"

namespace kx {

// What the permission refresh asks of the machine.
class HostPermissionSources {
  public:
    virtual ~HostPermissionSources() = default;
    virtual Task<ScreenCapturePermissionState> checkScreenPermission() = 0;
    virtual bool isAccessibilityTrusted() = 0;
    virtual AudioDriverStatus driverStatus() = 0;
    // Throws when the displays cannot be read.
    virtual Task<std::vector<DisplayInfo>> availableDisplays() = 0;
};

// What the host pushes into the current session controller.
class HostSessionControllerPort {
  public:
    virtual ~HostSessionControllerPort() = default;
    virtual Task<> setDisplays(std::vector<DisplayInfo> displays, std::string activeDisplayId) = 0;
    virtual Task<> setMicDriverStatus(AudioDriverStatus status) = 0;
    virtual Task<> setPermissions(bool screen, bool input) = 0;
    virtual Task<> setPaused(bool paused) = 0;
    virtual Task<> setScreenLocked(bool locked) = 0;
    virtual Task<> startPreprobeLoop() = 0;
    virtual void signalingDidReconnect() = 0;
    // Reloads the paired viewers into the controller's request guard.
    virtual Task<> refreshRequestGuard() = 0;
    // Ends the running session of that viewer, if any, and refuses its further requests (the
    // owner removed it).
    virtual Task<> revokeViewer(std::string viewerId) = 0;
    // The owner lowered that viewer to view only: its running session keeps only the view.
    virtual Task<> restrictSessionToView(std::string viewerId) = 0;
    // Ends the running session, if any (hostQuit on quit, networkChanged when replaced).
    virtual Task<> endSession(SessionEndReason reason, bool notifyPeer) = 0;
    // Traffic to the viewer of the running session and the owner's approval answer; they only
    // queue on the controller (nothing happens without a session).
    virtual void sendNotice(std::string code, std::string message) = 0;
    virtual void sendUnlockScreenResult(bool ok, std::string reason) = 0;
    virtual void respondToApproval(std::string sessionId, bool accept) = 0;
    // Clipboard and file-transfer traffic to the viewer; the controller drops what the
    // session's grants do not allow. Queued in call order, so a file result goes out before
    // its channel closes.
    virtual void sendClipboard(ClipChannelMessage message) = 0;
    virtual void sendFileControl(ControlChannelMessage message) = 0;
    virtual void closeFileChannel(std::string tid) = 0;
};

// The host's situation pushed into a controller after every connect.
struct HostSituation {
    bool paused = false;
    AudioDriverStatus driverStatus = AudioDriverStatus::missing;
    bool screenPermitted = false;
    bool inputPermitted = false;
    bool screenLocked = false;
    std::vector<DisplayInfo> displays;
    std::string activeDisplayId;
};

// One signaling connection's objects, built over one server URL: the client, the pairing
// coordinator and the session controller. Its tear-down ends the session (networkChanged, peer
// notified), stops the preprobe loop, clears every handler and disconnects.
class HostSignalingConnection : public SignalingConnection {
  public:
    // Registers the handlers of the pairing coordinator and the controller and the message
    // router; once per connection object set.
    virtual Task<> wire() = 0;
    virtual HostSessionControllerPort& controller() = 0;
    // The pairing coordinator's invites: opens one valid for `ttlSeconds` (the previous one is
    // withdrawn), throws with a readable what() when the server refuses it; withdraws the open
    // one.
    virtual Task<ActivePairingInvite> openInvite(int ttlSeconds) = 0;
    virtual Task<> cancelInvite() = 0;
    // The host's name for the pairings from now on (the owner renamed it).
    virtual Task<> setHostName(std::string name) = 0;
};

using HostSignalingConnectionFactory =
    std::function<std::shared_ptr<HostSignalingConnection>(const SignalingServerURL& url)>;

// The screen capturer of the sessions. start and stop may block on the display: the adapter
// runs them off the main thread; they are awaited with a deadline, and a start that loses to a
// later stop leaves nothing running.
class HostCapturePort {
  public:
    virtual ~HostCapturePort() = default;
    // Captures with `preferences`, frames and sound to the current controller; throws when
    // capture cannot start.
    virtual Task<> start(CapturePreferences preferences) = 0;
    virtual Task<> stop() = 0;
    // Any thread.
    virtual double currentMeasuredFps() = 0;
};

// The bridge that plays the viewer's microphone into the virtual microphone. Quick calls.
class HostMicBridgePort {
  public:
    virtual ~HostMicBridgePort() = default;
    virtual AudioDriverStatus driverStatus() = 0;
    virtual bool start() = 0;
    virtual void setActiveMic(bool active) = 0;
    virtual void stop() = 0;
};

// The session's clipboard sharing.
class HostClipboardPort {
  public:
    virtual ~HostClipboardPort() = default;
    virtual void setAllowed(bool allowed) = 0;
    virtual Task<> handleMessage(ClipChannelMessage message) = 0;
};

// The session's file transfers. Chunks are only queued for the transfers' own executor, in
// the order they are handed in; the main thread never writes a file.
class HostFileTransfersPort {
  public:
    virtual ~HostFileTransfersPort() = default;
    virtual Task<> handleControl(ControlChannelMessage message) = 0;
    virtual void routeChunk(std::string tid, std::vector<std::uint8_t> data) = 0;
    // Bytes per second for every outgoing transfer; none: unlimited.
    virtual void setSendRateLimit(std::optional<std::uint64_t> bytesPerSecond) = 0;
    // Aborts the incoming and cancels the outgoing transfers.
    virtual Task<> endAll() = 0;
};

// The lock screen: its state and typing the login password into it.
class HostLockScreenPort {
  public:
    virtual ~HostLockScreenPort() = default;
    virtual Task<ScreenLockState> currentState() = 0;
    // True when every key was typed, with `perCharacterDelayMs` after each character. Typing
    // stops early once the screen is no longer locked or `cancelled` turns true (the session
    // ended).
    virtual Task<bool> typePassword(std::shared_ptr<const SecretBytes> password,
                                    std::int64_t perCharacterDelayMs,
                                    std::shared_ptr<std::atomic<bool>> cancelled) = 0;
};

// Windows and tray: what the core asks the interface to show.
class HostPresenter {
  public:
    virtual ~HostPresenter() = default;
    virtual void openMainWindow(HostWindowPage page, bool wizard) = 0;
    virtual void openControllerWindow() = 0;
    virtual void showApprovalPanel() = 0;
    virtual void closeApprovalPanel() = 0;
    virtual void bringToFront() = 0;
};

// The owner's choice of where a file goes (a save dialog): the path, or none when cancelled.
class SaveLocationPicker {
  public:
    virtual ~SaveLocationPicker() = default;
    virtual Task<std::optional<std::filesystem::path>> chooseSaveLocation(
        std::string title, std::string proposedName) = 0;
};

// Shows a file to the owner in the desktop's file manager.
class FileRevealer {
  public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const std::filesystem::path& file) = 0;
};

}  // namespace kx
