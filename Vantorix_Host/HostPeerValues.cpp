/*
 * Turns what a viewer sends into values the host can act on: capture limits from its video
 * preferences, and whether a display id names one of the host's displays. Nothing is kept between
 * calls, so the caller passes in the stored width and the display list.
 */
#include "Vantorix_Host/HostPeerValues.hpp"

#include <algorithm>

namespace kx::HostPeerValues {

VideoPrefsOutcome applyVideoPrefs(const ControlVideoPrefs& prefs,
                                  std::optional<std::int64_t> storedWidth) {
    VideoPrefsOutcome out;
    out.maxFps = std::clamp(prefs.maxFps, minFps, maxFps);
    if (prefs.maxWidth && *prefs.maxWidth > 0) {
        out.maxWidth = std::min(*prefs.maxWidth, widestCapture);
    } else {
        switch (prefs.mode) {
            case VideoQualityMode::clarity:
                out.maxWidth = 3840;
                break;
            case VideoQualityMode::balanced:
                out.maxWidth = 2560;
                break;
            case VideoQualityMode::smooth:
                out.maxWidth = 1920;
                break;
        }
    }
    // With 2560 stored, balanced mode without a width of its own gives 2560 again and no restart.
    // A new frame rate alone does not ask for one.
    out.restartCapture = !(storedWidth && *storedWidth == out.maxWidth);
    return out;
}

bool isKnownDisplay(std::string_view id, const std::vector<DisplayInfo>& displays) {
    return std::any_of(displays.begin(), displays.end(),
                       [id](const DisplayInfo& d) { return d.id == id; });
}

}  // namespace kx::HostPeerValues
