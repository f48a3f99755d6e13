/*
 * Builds capture preferences with the frame rate forced into range, so 0 becomes 1 and 120 becomes
 * 60; the other values, maxWidth included, pass through as given.
 */
#include "KXMedia/ScreenCaptureTypes.hpp"

#include <algorithm>

namespace kx {

CapturePreferences CapturePreferences::make(std::optional<std::string> displayId,
                                            std::int64_t maxFps,
                                            std::optional<std::int64_t> maxWidth, bool showsCursor,
                                            bool capturesAudio) {
    return CapturePreferences{std::move(displayId), std::clamp<std::int64_t>(maxFps, 1, 60),
                              maxWidth, showsCursor, capturesAudio};
}

}  // namespace kx
