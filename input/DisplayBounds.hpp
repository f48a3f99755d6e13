#pragma once
// DisplayBounds: the shared display in the host's global coordinates (points, y growing
// downwards) with an optional band at the top that the pointer must not enter (a camera
// housing). Every pointer position the host injects passes through clampPoint.

#include <optional>
#include <utility>

namespace kx {

struct DisplayBounds {
    struct TopNotchExclusion {
        double minX = 0;
        double maxX = 0;
        double height = 0;
        bool operator==(const TopNotchExclusion&) const = default;
    };

    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    std::optional<TopNotchExclusion> topNotch;

    // The last column and row inside the display.
    double maxX() const;
    double maxY() const;

    // The nearest allowed pointer position; NaN coordinates give the top-left edge.
    std::pair<double, double> clampPoint(double px, double py) const;
    // A point in 0...1 of the display (NaN counts as 0), in global points and clamped: 1 lands
    // on the last column or row.
    std::pair<double, double> mapNormalizedPoint(double nx, double ny) const;

    bool operator==(const DisplayBounds&) const = default;
};

}  // namespace kx
