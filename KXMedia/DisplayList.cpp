#include "KXMedia/DisplayList.hpp"

#include <algorithm>
#include <cmath>

namespace kx::display {

namespace {

std::size_t mainIndex(const std::vector<ScreenMonitor>& monitors) {
    const auto primary = std::find_if(monitors.begin(), monitors.end(),
                                      [](const ScreenMonitor& m) { return m.primary; });
    return primary == monitors.end() ? 0 : static_cast<std::size_t>(primary - monitors.begin());
}

std::int64_t even(std::int64_t value) {
    return value < 3 ? 2 : value & ~std::int64_t{1};
}

}  // namespace

std::vector<DisplayInfo> displayInfos(const std::vector<ScreenMonitor>& monitors) {
    std::vector<DisplayInfo> infos;
    const auto main = mainIndex(monitors);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        const double scale = std::max(m.scale, 1.0);
        infos.push_back(DisplayInfo{
            std::to_string(m.number),
            i == main ? std::string("Main Display") : "Display " + std::to_string(i + 1),
            m.width,
            m.height,
            scale,
            i == main,
        });
    }
    return infos;
}

std::optional<ScreenMonitor> chooseMonitor(const std::vector<ScreenMonitor>& monitors,
                                           const std::optional<std::string>& displayId) {
    if (monitors.empty()) return std::nullopt;
    if (displayId) {
        for (const auto& m : monitors) {
            if (std::to_string(m.number) == *displayId) return m;
        }
    }
    return monitors[mainIndex(monitors)];
}

std::pair<std::int64_t, std::int64_t> outputSize(std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                 std::optional<std::int64_t> maxWidth) {
    std::int64_t width = pixelWidth;
    std::int64_t height = pixelHeight;
    if (maxWidth && *maxWidth > 0) {
        const auto cap = std::max(*maxWidth, minimumMaxWidth);
        if (cap < pixelWidth) {
            const double r = static_cast<double>(cap) / static_cast<double>(pixelWidth);
            width = static_cast<std::int64_t>(std::round(static_cast<double>(pixelWidth) * r));
            height = static_cast<std::int64_t>(std::round(r * static_cast<double>(pixelHeight)));
        }
    }
    return {even(width), even(height)};
}

ScreenCapturePermissionState permissionState(bool displayOpened, bool waylandSession,
                                             bool grabWorked) {
    if (waylandSession) return ScreenCapturePermissionState::denied;
    if (!displayOpened) return ScreenCapturePermissionState::missing;
    return grabWorked ? ScreenCapturePermissionState::authorized
                      : ScreenCapturePermissionState::missing;
}

}  // namespace kx::display
