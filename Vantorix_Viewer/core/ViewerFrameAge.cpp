#include "Vantorix_Viewer/core/ViewerFrameAge.hpp"

#include <limits>
#include <variant>

namespace kx {

ViewerControllerPort::EventHandler ViewerFrameAge::observe(
    ViewerControllerPort::EventHandler inner) {
    return [weak = weak_from_this(), main = &main_,
            inner = std::move(inner)](const ViewerSessionEvent& event) {
        main->post([weak, event] {
            if (auto self = weak.lock()) self->note(event);
        });
        if (inner) inner(event);
    };
}

void ViewerFrameAge::note(const ViewerSessionEvent& event) {
    if (std::holds_alternative<viewerevent::FirstFrame>(event)) {
        lastFrameMs_ = timers_.nowMs();
    } else if (auto* stats = std::get_if<viewerevent::Stats>(&event)) {
        if (!stats->fromHost && (stats->payload.renderFps > 0 || stats->payload.decodeFps > 0))
            lastFrameMs_ = timers_.nowMs();
    } else if (std::holds_alternative<viewerevent::Ended>(event)) {
        reset();
    }
}

double ViewerFrameAge::seconds() const {
    if (!lastFrameMs_) return std::numeric_limits<double>::infinity();
    return static_cast<double>(timers_.nowMs() - *lastFrameMs_) / 1000.0;
}

}  // namespace kx
