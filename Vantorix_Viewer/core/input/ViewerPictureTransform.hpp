#pragma once
// ViewerPictureTransform: the one transform of the remote picture in the session screen. The
// canvas lays the picture out from it and the input layer maps points through it, so drawing
// and clicks agree. While attached it keeps the state's pan within what the zoomed picture
// allows: whenever the zoom, the pan, the aspect mode, the view's or the video's size change,
// the pan is clamped in the state itself.

#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "input/ViewportTransform.hpp"

namespace kx {

class ViewerPictureTransform {
  public:
    explicit ViewerPictureTransform(ViewerAppState& state);
    ~ViewerPictureTransform();
    ViewerPictureTransform(const ViewerPictureTransform&) = delete;
    ViewerPictureTransform& operator=(const ViewerPictureTransform&) = delete;

    // The state's picture in a view of `viewWidth` × `viewHeight` points (sizes below 1 count
    // as 1; a video size below 1 too); the zoom limited to 1…4 and the pan clamped.
    static ViewportTransform of(const ViewerAppState& state, double viewWidth, double viewHeight);
    // In the session screen's own area (activeViewportSize).
    static ViewportTransform of(const ViewerAppState& state);
    // Writes the clamped pan back when it differs.
    static void clampPan(ViewerAppState& state);

  private:
    ViewerAppState& state_;
    ObservationRegistry<ViewerAppProperty>::Token token_;
};

}  // namespace kx
