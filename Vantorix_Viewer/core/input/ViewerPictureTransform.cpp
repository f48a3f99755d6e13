/*
 * Builds the picture transform from the app state and, while an instance lives, writes the clamped
 * pan back whenever a value the transform depends on changes.
 */
#include "Vantorix_Viewer/core/input/ViewerPictureTransform.hpp"

namespace kx {

ViewerPictureTransform::ViewerPictureTransform(ViewerAppState& state) : state_(state) {
    ViewerAppState* s = &state;
    // The cases are the properties that of(s) reads; a further input to it needs a case here too.
    // The destructor removes the observer through state_, so the state must outlive this object.
    token_ = state.observations().observe([s](ViewerAppProperty property) {
        switch (property) {
            case ViewerAppProperty::zoomScale:
            case ViewerAppProperty::panX:
            case ViewerAppProperty::panY:
            case ViewerAppProperty::fillScreen:
            case ViewerAppProperty::activeViewportSize:
            case ViewerAppProperty::remoteVideoSize:
                clampPan(*s);
                break;
            default:
                break;
        }
    });
    // The observer sees just later changes, so the pan already in the state is clamped here.
    clampPan(state);
}

ViewerPictureTransform::~ViewerPictureTransform() {
    state_.observations().remove(token_);
}

ViewportTransform ViewerPictureTransform::of(const ViewerAppState& s, double viewWidth,
                                             double viewHeight) {
    return ViewportTransform(viewWidth, viewHeight, s.remoteVideoSize().width,
                             s.remoteVideoSize().height, s.zoomScale(), s.panX(), s.panY(),
                             s.fillScreen());
}

ViewportTransform ViewerPictureTransform::of(const ViewerAppState& s) {
    return of(s, s.activeViewportSize().width, s.activeViewportSize().height);
}

void ViewerPictureTransform::clampPan(ViewerAppState& s) {
    // Computed before either write, so both pan values come from the same clamp even if a write
    // notifies the observer.
    const ViewportTransform t = of(s);
    s.setPanX(t.panX);
    s.setPanY(t.panY);
}

}  // namespace kx
