#pragma once
// Checks of the values a viewer sends during a session, before the host acts on them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/ControlChannelMessage.hpp"

namespace kx::HostPeerValues {

inline constexpr std::int64_t minFps = 15;
inline constexpr std::int64_t maxFps = 60;
inline constexpr std::int64_t widestCapture = 7680;

struct VideoPrefsOutcome {
    std::int64_t maxFps = 0;
    std::int64_t maxWidth = 0;
    bool restartCapture = false;  // the width changed, or none was stored before
};

// The capture limits for a viewer's video preferences: the frame rate kept to 15…60; the width
// the viewer's when it is above 0 (at most 7680), else the mode's (3840, 2560, 1920). Capture
// restarts unless an earlier stored width equals the new one.
VideoPrefsOutcome applyVideoPrefs(const ControlVideoPrefs& prefs,
                                  std::optional<std::int64_t> storedWidth);

// A display the viewer selects must be one of the host's.
bool isKnownDisplay(std::string_view id, const std::vector<DisplayInfo>& displays);

}  // namespace kx::HostPeerValues
