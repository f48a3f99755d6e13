/*
 * Decides from the app state whether the session counts as live, and turns screen sizes into the
 * geometry of the drawer and its handle. The static rules keep nothing; only the handle's offset
 * and the optional start of a drag live in the object. Each drag update is measured from the start
 * offset, not from the update before it.
 */
#include "Vantorix_Viewer/core/presentation/SessionScreenModel.hpp"

#include <algorithm>
#include <cmath>

namespace kx {

bool SessionScreenModel::isSessionLive(const ViewerAppState& s) {
    if (s.sessionErrorText() || s.isAutoReconnecting() || s.isHostBusyConflict() ||
        s.takenOverByPeerName())
        return false;
    using Case = ViewerSessionPhase::Case;
    switch (s.sessionPhase().value) {
        case Case::firstFrame:
        case Case::inputReady:
            return true;
        case Case::reconnecting:
            return s.firstFrameMs().has_value();
        default:
            return false;
    }
}

double SessionScreenModel::drawerWidth(double width) {
    // The upper bound applies last: 700 wide gives 320, 800 gives 336 and 1000 gives 368.
    return std::min(std::max(0.42 * width, 320.0), 368.0);
}

double SessionScreenModel::handleOffsetLimit(double height) {
    // The floor also keeps -limit below limit, as std::clamp in the callers requires, even at
    // height 0.
    return std::max(0.34 * height, 36.0);
}

HandleSizes SessionScreenModel::handleSizes(bool compact) {
    return compact ? HandleSizes{40, 52, 32, 44} : HandleSizes{52, 58, 44, 50};
}

bool SessionScreenModel::swipeCloses(double translationX, double translationY) {
    return translationX > 65 && std::abs(translationY) < 60;
}

double SessionScreenModel::displayedHandleOffset(double height) const {
    const double limit = handleOffsetLimit(height);
    return std::clamp(handleOffsetY_, -limit, limit);
}

void SessionScreenModel::beginHandleDrag(double height) {
    dragStartOffset_ = displayedHandleOffset(height);
}

void SessionScreenModel::updateHandleDrag(double translationY, double height) {
    // An update without a begin starts the drag at the offset shown now.
    if (!dragStartOffset_) beginHandleDrag(height);
    const double limit = handleOffsetLimit(height);
    handleOffsetY_ = std::clamp(*dragStartOffset_ + translationY, -limit, limit);
}

}  // namespace kx
