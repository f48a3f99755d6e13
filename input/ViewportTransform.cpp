#include "input/ViewportTransform.hpp"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {
double atLeastOne(double v) {
    return std::isnan(v) || v < 1 ? 1 : v;
}
double limitZoom(double z) {
    if (std::isnan(z)) return ViewportTransform::minZoom;
    return std::clamp(z, ViewportTransform::minZoom, ViewportTransform::maxZoom);
}
double unit(double v) {
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}
// NaN goes to the low end.
double limit(double v, double bound) {
    if (std::isnan(v)) return -bound;
    return std::min(std::max(v, -bound), bound);
}
}  // namespace

ViewportTransform::ViewportTransform(double viewportWidth_, double viewportHeight_,
                                     double videoWidth_, double videoHeight_, double zoom_,
                                     double panX_, double panY_, bool aspectFill,
                                     std::optional<VideoDisplayMode> mode)
    : viewportWidth(atLeastOne(viewportWidth_)),
      viewportHeight(atLeastOne(viewportHeight_)),
      videoWidth(atLeastOne(videoWidth_)),
      videoHeight(atLeastOne(videoHeight_)),
      zoom(limitZoom(zoom_)),
      panX(panX_),
      panY(panY_),
      displayMode(mode.value_or(aspectFill ? VideoDisplayMode::fill : VideoDisplayMode::fit)) {
    clampPan();
}

ViewRect ViewportTransform::fittedContentSize() const {
    const double a = videoWidth / videoHeight;
    const double v = viewportWidth / viewportHeight;
    const bool widthLimited = displayMode == VideoDisplayMode::fit ? a > v : !(a > v);
    if (widthLimited) {
        const double h = viewportWidth / a;
        return {0, (viewportHeight - h) * 0.5, viewportWidth, h};
    }
    const double w = a * viewportHeight;
    return {(viewportWidth - w) * 0.5, 0, w, viewportHeight};
}

ViewRect ViewportTransform::videoRect() const {
    const ViewRect fitted = fittedContentSize();
    const double w = fitted.width * zoom;
    const double h = fitted.height * zoom;
    return {viewportWidth * 0.5 + panX - w * 0.5, viewportHeight * 0.5 + panY - h * 0.5, w, h};
}

void ViewportTransform::clampPan() {
    const ViewRect fitted = fittedContentSize();
    const double maxPanX = std::max(0.0, (fitted.width * zoom - viewportWidth) * 0.5);
    const double maxPanY = std::max(0.0, (fitted.height * zoom - viewportHeight) * 0.5);
    panX = limit(panX, maxPanX);
    panY = limit(panY, maxPanY);
}

void ViewportTransform::setZoom(double z) {
    zoom = limitZoom(z);
    clampPan();
}

void ViewportTransform::pan(double dx, double dy) {
    panX += dx;
    panY += dy;
    clampPan();
}

std::pair<double, double> ViewportTransform::normalizedPoint(double x, double y) const {
    const ViewRect r = videoRect();
    return {unit((x - r.x) / atLeastOne(r.width)), unit((y - r.y) / atLeastOne(r.height))};
}

}  // namespace kx
