#pragma once
// The host core's ports on this desktop, for the VantorixHost program: the lock screen (logind
// and screen-saver state, password typing into the X11 locker), what the permission refresh
// reads, and the session's capture and microphone bridge on the host's media stack.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KXSession/SessionControllers/KXHostSessionController.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "input/DisplayBounds.hpp"

namespace kx {

class HostMediaStack;
class XTestInputSink;

// The lock state and the typing run on blocking workers, never on the main thread.
class LinuxLockScreen final : public HostLockScreenPort {
  public:
    Task<ScreenLockState> currentState() override;
    Task<bool> typePassword(std::shared_ptr<const SecretBytes> password,
                            std::int64_t perCharacterDelayMs,
                            std::shared_ptr<std::atomic<bool>> cancelled) override;
};

// The screen permission and displays come from the media stack's X11 capture (read on
// blocking workers), the microphone driver from its bridge; input is permitted while the XTest
// sink has its display. In a Wayland session neither screen nor input is available.
class MediaPermissionSources final : public HostPermissionSources {
  public:
    MediaPermissionSources(HostMediaStack& media, std::shared_ptr<XTestInputSink> sink);
    Task<ScreenCapturePermissionState> checkScreenPermission() override;
    bool isAccessibilityTrusted() override;
    AudioDriverStatus driverStatus() override;
    Task<std::vector<DisplayInfo>> availableDisplays() override;

  private:
    HostMediaStack& media_;
    std::shared_ptr<XTestInputSink> sink_;
    bool wayland_;
};

// The session's capture on the media stack, into the current connection's controller. Start
// and stop run on blocking workers one at a time; a start overtaken by a later call does
// nothing, so a start that loses to a stop leaves nothing running. A new controller is
// attached with the capture stopped.
class MediaCapturePort final : public HostCapturePort {
  public:
    using CurrentController = std::function<std::shared_ptr<KXHostSessionController>()>;
    // `current` is asked on the calling (main) thread.
    MediaCapturePort(HostMediaStack& media, CurrentController current);
    Task<> start(CapturePreferences preferences) override;
    Task<> stop() override;
    double currentMeasuredFps() override;

  private:
    struct Shared {
        HostMediaStack* media;
        std::mutex mutex;  // one start or stop at a time
        std::atomic<std::uint64_t> requests{0};
    };
    std::shared_ptr<Shared> shared_;
    CurrentController current_;
};

// The microphone bridge of the media stack, which runs the bridge along with the capture: this
// port turns the viewer's microphone on and off.
class MediaMicBridgePort final : public HostMicBridgePort {
  public:
    explicit MediaMicBridgePort(HostMediaStack& media) : media_(media) {}
    AudioDriverStatus driverStatus() override;
    bool start() override { return true; }
    void setActiveMic(bool active) override;
    void stop() override { setActiveMic(false); }

  private:
    HostMediaStack& media_;
};

// The input controller's geometry of a display: that monitor's, the main monitor's for an id
// that names none, the whole screen's without monitors; none when the screen cannot be read.
std::optional<DisplayBounds> inputDisplayBounds(HostMediaStack& media,
                                                const std::string& displayId);

}  // namespace kx
