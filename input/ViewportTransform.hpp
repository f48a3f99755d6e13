#pragma once
// ViewportTransform: how the remote screen's video lies in the viewer's view (fitted or
// filling, zoomed 1x to 4x, panned within limits), and the mapping of a view point to the
// normalised point that pointer and button messages carry.

#include <optional>

#include "input/ViewerInputMode.hpp"

namespace kx {

struct ViewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ViewRect&) const = default;
};

struct ViewportTransform {
    static constexpr double minZoom = 1.0;
    static constexpr double maxZoom = 4.0;

    double viewportWidth = 1;
    double viewportHeight = 1;
    double videoWidth = 1;
    double videoHeight = 1;
    double zoom = 1;
    double panX = 0;
    double panY = 0;
    VideoDisplayMode displayMode = VideoDisplayMode::fit;

    // Sizes below 1 (or NaN) become 1, the zoom is limited to 1...4 (NaN gives 1); without a
    // display mode the aspect-fill flag picks fill or fit; the pan is then limited.
    ViewportTransform(double viewportWidth, double viewportHeight, double videoWidth,
                      double videoHeight, double zoom, double panX, double panY, bool aspectFill,
                      std::optional<VideoDisplayMode> displayMode = std::nullopt);

    // The video's rectangle at zoom 1 and no pan, relative to the view's top-left corner.
    ViewRect fittedContentSize() const;
    // The video's rectangle with zoom and pan, centred on the view's centre moved by the pan.
    ViewRect videoRect() const;
    void clampPan();
    void setZoom(double zoom);
    void pan(double dx, double dy);
    // A view point as a point of the video in 0...1 each (NaN gives 0).
    std::pair<double, double> normalizedPoint(double x, double y) const;

    bool operator==(const ViewportTransform&) const = default;
};

}  // namespace kx
