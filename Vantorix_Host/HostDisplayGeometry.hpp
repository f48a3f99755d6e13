#pragma once
// The geometry of one of the host's displays for pointer injection, from the screen's monitor
// list (in pixels; the list holds the whole screen as one monitor where the platform names
// none).

#include <optional>
#include <string>
#include <vector>

#include "KXMedia/ScreenCaptureBackend.hpp"
#include "input/DisplayBounds.hpp"

namespace kx {

// The bounds, in points, of the monitor whose id (its number in decimal) is displayId; for an
// id that names none, or a monitor without area, those of the main monitor (the primary one,
// else the first). Width and height are at least 1. None for an empty list.
std::optional<DisplayBounds> makeDisplayBounds(const std::vector<ScreenMonitor>& monitors,
                                               const std::string& displayId);

}  // namespace kx
