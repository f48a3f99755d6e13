#pragma once
// X11ScreenCaptureBackend: screen capture on an X server. Pictures come from XShm grabs of one
// RandR monitor into a few shared images handed on without a copy (or, when all are held, one
// copied into pooled BGRA buffers); changes from XDamage on the root window plus pointer moves,
// the cursor from XFixes, the monitor list and its changes from RandR. A grab into an image
// fetches only the rows damaged since that image was last grabbed into (and where the cursor
// was drawn into it); without XDamage, and after a change of the screen's size, every row.
// Each stream and watch has an X connection of its own.

#include <memory>
#include <string>

#include "KXMedia/ScreenCaptureBackend.hpp"

namespace kx {

class X11ScreenCaptureBackend final : public ScreenCaptureBackend {
  public:
    // displayName: an X display ("" for $DISPLAY).
    explicit X11ScreenCaptureBackend(std::string displayName = "");

    // Denied under a Wayland session, missing without a display, authorized when a 1×1 grab of
    // the root window works.
    ScreenCapturePermissionState checkPermission() override;
    std::vector<ScreenMonitor> monitors() override;
    std::unique_ptr<ScreenGrabStream> openScreen(const ScreenMonitor& monitor,
                                                 bool showsCursor) override;
    std::unique_ptr<DisplayWatch> watchDisplays(std::function<void()> changed) override;

  private:
    std::string displayName_;
};

}  // namespace kx
