#pragma once
// The display rules of screen capture, apart from any platform: the display list in its wire
// form, the choice of the display to capture, the output size and the permission state.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KXMedia/ScreenCaptureBackend.hpp"
#include "protocol/ControlChannelMessage.hpp"

namespace kx::display {

// The viewer's maximum width is never taken below this.
inline constexpr std::int64_t minimumMaxWidth = 320;

// id: the display number in decimal; the main display is the primary one, else the first;
// names "Main Display" and "Display " + the 1-based position in the list.
std::vector<DisplayInfo> displayInfos(const std::vector<ScreenMonitor>& monitors);
// The monitor with displayId, else the main one (primary, else the first); none when empty.
std::optional<ScreenMonitor> chooseMonitor(const std::vector<ScreenMonitor>& monitors,
                                           const std::optional<std::string>& displayId);
// Pixel size times the cap of maxWidth (taken at least minimumMaxWidth; no cap when absent,
// not positive or not below the width), each side made even and at least 2.
std::pair<std::int64_t, std::int64_t> outputSize(std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                 std::optional<std::int64_t> maxWidth);
// Missing without a display, denied under a session whose screen is not ours to read
// (Wayland), authorized when a small grab worked, else missing.
ScreenCapturePermissionState permissionState(bool displayOpened, bool waylandSession,
                                             bool grabWorked);

}  // namespace kx::display
