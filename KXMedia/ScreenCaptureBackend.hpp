#pragma once
// The platform ends of screen and system-sound capture, as HostScreenCapturer uses them: the
// screen backend lists monitors, opens a grab stream on one and reports display changes; the
// sound backend opens a record stream of the system's sound. The Linux backends are X11 and
// PulseAudio (KXMedia/Linux); tests use fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KXMedia/CapturedAudioBuffer.hpp"
#include "KXMedia/ScreenCaptureTypes.hpp"

namespace kx {

// One monitor of the screen, in pixels.
struct ScreenMonitor {
    std::uint32_t number = 0;  // the platform's display number (X11: the monitor's name atom)
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double scale = 1;  // pixels per point
    bool primary = false;
    bool operator==(const ScreenMonitor&) const = default;
};

// A grab stream of one monitor. Used from one thread at a time (the capture thread).
class ScreenGrabStream {
  public:
    virtual ~ScreenGrabStream() = default;
    // True when the picture (or the drawn cursor) changed since the previous call.
    virtual bool takeDamage() = 0;
    // Like takeDamage, but when nothing changed yet waits up to timeoutMs for a change, so
    // that a picture is taken as soon as it is drawn. Streams that cannot wait answer at once.
    virtual bool waitForDamage(std::int64_t timeoutMs) {
        (void)timeoutMs;
        return takeDamage();
    }
    // The current picture as a pooled BGRA buffer, the cursor drawn in when asked; null when
    // the screen can no longer be read (display gone).
    virtual std::shared_ptr<const PixelBuffer> grab() = 0;
    // True once the display server itself went away (not merely this picture): no grab will
    // work again, and a new stream needs a new server.
    virtual bool displayLost() const { return false; }
};

// Ends a display watch when destroyed; no change is reported after the destructor returns.
class DisplayWatch {
  public:
    virtual ~DisplayWatch() = default;
};

class ScreenCaptureBackend {
  public:
    virtual ~ScreenCaptureBackend() = default;
    virtual ScreenCapturePermissionState checkPermission() = 0;
    // In the platform's order; throws ScreenCaptureError when the screen cannot be read.
    virtual std::vector<ScreenMonitor> monitors() = 0;
    // Throws ScreenCaptureError.
    virtual std::unique_ptr<ScreenGrabStream> openScreen(const ScreenMonitor& monitor,
                                                         bool showsCursor) = 0;
    // Calls changed, from a thread of the backend, when monitors are added, removed or change
    // mode, until the watch is destroyed. Null when changes cannot be watched.
    virtual std::unique_ptr<DisplayWatch> watchDisplays(std::function<void()> changed) = 0;
};

// A running record stream; destroying it stops it and returns only after its last callback.
class SystemSoundStream {
  public:
    virtual ~SystemSoundStream() = default;
};

class SystemSoundBackend {
  public:
    virtual ~SystemSoundBackend() = default;
    // Records the system's sound (48 kHz stereo float, 10 ms buffers) into onBuffer, called on
    // the backend's own thread. Throws std::runtime_error when there is no sound to record
    // (no sound server, only our own devices).
    virtual std::unique_ptr<SystemSoundStream> openSystemSound(
        std::function<void(CapturedAudioBuffer)> onBuffer) = 0;
};

}  // namespace kx
