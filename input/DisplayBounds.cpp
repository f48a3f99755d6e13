#include "input/DisplayBounds.hpp"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {
// std::clamp with NaN going to the low end.
double clampOrLow(double v, double low, double high) {
    if (std::isnan(v)) return low;
    return std::min(std::max(v, low), high);
}
}  // namespace

double DisplayBounds::maxX() const {
    return x + std::max(0.0, width - 1);
}
double DisplayBounds::maxY() const {
    return y + std::max(0.0, height - 1);
}

std::pair<double, double> DisplayBounds::clampPoint(double px, double py) const {
    const double cx = clampOrLow(px, x, maxX());
    double cy = clampOrLow(py, y, maxY());
    if (topNotch && topNotch->height > 0 && topNotch->minX <= cx && cx <= topNotch->maxX &&
        y + topNotch->height > cy) {
        cy = std::min(y + topNotch->height, maxY());
    }
    return {cx, cy};
}

std::pair<double, double> DisplayBounds::mapNormalizedPoint(double nx, double ny) const {
    const double fx = clampOrLow(nx, 0, 1);
    const double fy = clampOrLow(ny, 0, 1);
    return clampPoint(x + fx * width, y + fy * height);
}

}  // namespace kx
