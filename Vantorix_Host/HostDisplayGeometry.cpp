#include "Vantorix_Host/HostDisplayGeometry.hpp"

#include <algorithm>

#include "KXMedia/DisplayList.hpp"

namespace kx {

std::optional<DisplayBounds> makeDisplayBounds(const std::vector<ScreenMonitor>& monitors,
                                               const std::string& displayId) {
    auto monitor = display::chooseMonitor(monitors, displayId);
    if (monitor && (monitor->width <= 0 || monitor->height <= 0))
        monitor = display::chooseMonitor(monitors, std::nullopt);
    if (!monitor) return std::nullopt;
    const double scale = std::max(monitor->scale, 1.0);
    return DisplayBounds{static_cast<double>(monitor->x) / scale,
                         static_cast<double>(monitor->y) / scale,
                         std::max(static_cast<double>(monitor->width) / scale, 1.0),
                         std::max(static_cast<double>(monitor->height) / scale, 1.0), std::nullopt};
}

}  // namespace kx
