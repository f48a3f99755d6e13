#include "input/ViewerPointerState.hpp"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {
double unit(double v) {
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}
}  // namespace

ViewerPointerState::ViewerPointerState(ViewerInputMode mode_, double nx, double ny)
    : mode(mode_), normalizedX(nx), normalizedY(ny) {}

PointerChannelMessage ViewerPointerState::moveAbsolute(double nx, double ny) {
    normalizedX = unit(nx);
    normalizedY = unit(ny);
    return PointerChannelMessage::move({normalizedX, normalizedY, takeSeq()});
}

double ViewerPointerState::trackpadGain(double speed) {
    if (speed < 3) return 0.18 * speed + 0.45;
    if (speed < 12) return 0.09 * (speed - 3) + 1.0;
    return std::min(0.04 * (speed - 12) + 1.81, 2.6);
}

PointerChannelMessage ViewerPointerState::moveTrackpad(double dx, double dy, double sensitivity,
                                                       double viewWidth, double viewHeight) {
    const double scale = sensitivity * trackpadGain(std::hypot(dx, dy));
    const auto size = [](double v) { return std::isnan(v) ? 1.0 : std::max(v, 1.0); };
    const double x = normalizedX + scale * dx / size(viewWidth);
    const double y = normalizedY + scale * dy / size(viewHeight);
    if (!std::isnan(x)) normalizedX = std::clamp(x, 0.0, 1.0);
    if (!std::isnan(y)) normalizedY = std::clamp(y, 0.0, 1.0);
    return PointerChannelMessage::move({normalizedX, normalizedY, takeSeq()});
}

PointerChannelMessage ViewerPointerState::relativeMove(double dx, double dy) {
    return PointerChannelMessage::relative({dx, dy, takeSeq()});
}

std::array<InputChannelMessage, 2> ViewerPointerState::clickMessages(MouseButton button,
                                                                     std::int64_t clicks, double x,
                                                                     double y) {
    return {InputChannelMessage::btn({button, true, x, y, clicks}),
            InputChannelMessage::btn({button, false, x, y, clicks})};
}

void SessionPointerStates::endSession(const std::string& sessionId) {
    std::lock_guard guard(lock_);
    if (state_ && sessionId_ == sessionId) state_.reset();
}

}  // namespace kx
