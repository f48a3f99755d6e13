#pragma once
// The host core's ports on this desktop, for the VantorixHost program: the lock screen (logind
// and screen-saver state, password typing into the X11 locker) and what the permission
// refresh reads while the program runs without screen capture.

#include <memory>

#include "Vantorix_Host/HostPorts.hpp"
#include "input/DisplayBounds.hpp"

namespace kx {

class XTestInputSink;

// The lock state and the typing run on blocking workers, never on the main thread.
class LinuxLockScreen final : public HostLockScreenPort {
  public:
    Task<ScreenLockState> currentState() override;
    Task<bool> typePassword(std::shared_ptr<const SecretBytes> password,
                            std::shared_ptr<std::atomic<bool>> cancelled) override;
};

// Screen capture is not part of this program yet: the screen reads as not permitted and the
// microphone driver as missing; input is permitted while the XTest sink has its display.
class HeadlessPermissionSources final : public HostPermissionSources {
  public:
    explicit HeadlessPermissionSources(std::shared_ptr<XTestInputSink> sink);
    Task<ScreenCapturePermissionState> checkScreenPermission() override;
    bool isAccessibilityTrusted() override;
    AudioDriverStatus driverStatus() override;
    Task<std::vector<DisplayInfo>> availableDisplays() override;

  private:
    std::shared_ptr<XTestInputSink> sink_;
};

// The X display's root size as the input controller's display; none without a display.
std::optional<DisplayBounds> rootDisplayBounds();

}  // namespace kx
