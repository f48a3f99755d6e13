#pragma once
// The values of screen capture: what the host asks for (CapturePreferences), whether it may
// capture (ScreenCapturePermissionState), why capture failed (ScreenCaptureError) and one
// captured frame (CapturedVideoFrame).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "KXMedia/VideoFrames.hpp"
#include "runtime/TypedError.hpp"

namespace kx {

struct CapturePreferences {
    std::optional<std::string> displayId;  // DisplayInfo.id; none: the main display
    std::int64_t maxFps = 60;              // 1 … 60
    std::optional<std::int64_t> maxWidth;  // none, 0, negative or ≥ the pixel width: no cap
    bool showsCursor = true;
    bool capturesAudio = true;

    // Clamps maxFps into 1 … 60.
    static CapturePreferences make(std::optional<std::string> displayId, std::int64_t maxFps,
                                   std::optional<std::int64_t> maxWidth, bool showsCursor,
                                   bool capturesAudio);
    bool operator==(const CapturePreferences&) const = default;
};

enum class ScreenCapturePermissionState { authorized, missing, denied, reconfirmNeeded };

namespace capture {
struct DisplayNotFound {
    static constexpr std::string_view name = "displayNotFound";
    std::string text;
    auto fields() const { return errorFields("text", text); }
    bool operator==(const DisplayNotFound&) const = default;
};
struct StreamFailed {
    static constexpr std::string_view name = "streamFailed";
    std::string text;
    auto fields() const { return errorFields("text", text); }
    bool operator==(const StreamFailed&) const = default;
};
struct PermissionMissing {
    static constexpr std::string_view name = "permissionMissing";
    bool operator==(const PermissionMissing&) const = default;
};
struct PermissionDenied {
    static constexpr std::string_view name = "permissionDenied";
    bool operator==(const PermissionDenied&) const = default;
};
struct ReconfirmNeeded {
    static constexpr std::string_view name = "reconfirmNeeded";
    bool operator==(const ReconfirmNeeded&) const = default;
};
struct NoDisplaysAvailable {
    static constexpr std::string_view name = "noDisplaysAvailable";
    bool operator==(const NoDisplaysAvailable&) const = default;
};
// The display server went away under a running stream (the desktop session ended).
struct DisplayLost {
    static constexpr std::string_view name = "displayLost";
    bool operator==(const DisplayLost&) const = default;
};
}  // namespace capture

struct ScreenCaptureError
    : TypedError<ScreenCaptureError, capture::DisplayNotFound, capture::StreamFailed,
                 capture::PermissionMissing, capture::PermissionDenied, capture::ReconfirmNeeded,
                 capture::NoDisplaysAvailable, capture::DisplayLost> {
    static constexpr std::string_view area = "ScreenCaptureError";
    using TypedError::TypedError;
};

// One captured frame. The pixels belong to a pool: while any copy of pixelBuffer lives, the
// pool never hands them out again, so a consumer may read them until it lets go. width and
// height are the size to send (even, capped by the viewer's maximum width); the engine crops
// or scales the buffer to it when the two differ (pushHostVideoFrame).
struct CapturedVideoFrame {
    std::shared_ptr<const PixelBuffer> pixelBuffer;
    std::int64_t presentationTimeUs = 0;  // monotonic clock
    std::int64_t width = 0;
    std::int64_t height = 0;
    // When the picture's grab began (monotonic clock, microseconds); for a repeated frame, the
    // grab of the picture it repeats. The grab took until about presentationTimeUs.
    std::int64_t grabStartedUs = 0;
};

}  // namespace kx
