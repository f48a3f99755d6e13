#pragma once
// The line drawing of a paired computer of one of three kinds, for a drawing `size` wide and
// 0.82 × size high: a stroked rounded rectangle, then either a filled status light (mini) or
// straight stroked lines (the laptop's base, the all-in-one's stand and foot).

#include <optional>
#include <string_view>
#include <vector>

namespace kx {

enum class ViewerDeviceKind { mini, laptop, imac };

// "mini", "laptop", "imac".
std::string_view rawValue(ViewerDeviceKind kind);
std::optional<ViewerDeviceKind> viewerDeviceKindFromRawValue(std::string_view raw);

struct OutlinePoint {
    double x = 0;
    double y = 0;
    bool operator==(const OutlinePoint&) const = default;
};

struct OutlineSegment {
    OutlinePoint from;
    OutlinePoint to;
};

struct OutlineRoundedRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double radius = 0;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
};

struct OutlineLight {
    OutlinePoint center;
    double radius = 0;
};

struct DeviceOutlineGeometry {
    double width = 0;
    double height = 0;
    OutlineRoundedRect body;            // stroked
    std::optional<OutlineLight> light;  // filled, never stroked
    std::vector<OutlineSegment> lines;  // stroked, in drawing order
};

inline constexpr double deviceOutlineAspect = 0.82;

DeviceOutlineGeometry deviceOutlineGeometry(ViewerDeviceKind kind, double size, double lineWidth);

}  // namespace kx
