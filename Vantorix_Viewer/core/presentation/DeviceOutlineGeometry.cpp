/*
 * Maps device kinds to their names and back through one table, and lays out each kind's outline as
 * shares of the drawing's width and height. The body comes first, since the light or the lines are
 * placed from its edges.
 */
#include "Vantorix_Viewer/core/presentation/DeviceOutlineGeometry.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kx {
namespace {

// Both lookups read this table, so a name and its kind can't drift apart; a new kind needs an
// entry here and a case in the drawing's switch.
constexpr std::array<std::pair<ViewerDeviceKind, std::string_view>, 3> names{{
    {ViewerDeviceKind::mini, "mini"},
    {ViewerDeviceKind::laptop, "laptop"},
    {ViewerDeviceKind::imac, "imac"},
}};

// A rectangle of the given share of the canvas, centred horizontally.
OutlineRoundedRect centred(double w, double h, double widthShare, double heightShare,
                           double topShare, double radius) {
    const double width = widthShare * w;
    return {(w - width) / 2, topShare * h, width, heightShare * h, radius};
}

}  // namespace

std::string_view rawValue(ViewerDeviceKind kind) {
    for (const auto& [k, name] : names)
        if (k == kind) return name;
    // Reached only by a kind without an entry in the table.
    return "mini";
}

std::optional<ViewerDeviceKind> viewerDeviceKindFromRawValue(std::string_view raw) {
    for (const auto& [k, name] : names)
        if (name == raw) return k;
    return std::nullopt;
}

DeviceOutlineGeometry deviceOutlineGeometry(ViewerDeviceKind kind, double size, double lineWidth) {
    const double w = size;
    const double h = deviceOutlineAspect * size;
    DeviceOutlineGeometry g{w, h, {}, std::nullopt, {}};
    switch (kind) {
        case ViewerDeviceKind::mini: {
            g.body = centred(w, h, 0.9, 0.44, 0.28, 0);
            // The radius depends on the body's height, so it replaces the 0 passed above. At size
            // 100 the body is 0.44 × 82 = 36.08 high and the radius about 13.
            g.body.radius = 0.36 * g.body.height;
            const double y = g.body.top + g.body.height / 2;
            // Sits 0.44 body heights in from the right edge, at mid-height. A line width of 1
            // gives the minimum radius 1.4, a width of 2 gives 1.7.
            g.light = OutlineLight{{g.body.right() - 0.44 * g.body.height, y},
                                   std::max(0.85 * lineWidth, 1.4)};
            break;
        }
        case ViewerDeviceKind::laptop: {
            g.body = centred(w, h, 0.72, 0.56, 0.16, std::max(0.06 * w, 2.2));
            // The gap under the body is at least 2, so the base line stays apart from it in small
            // drawings.
            const double y = g.body.bottom() + std::max(0.08 * h, 2.0);
            g.lines.push_back({{0.05 * w, y}, {0.95 * w, y}});
            break;
        }
        case ViewerDeviceKind::imac: {
            g.body = centred(w, h, 0.86, 0.62, 0.1, std::max(0.08 * w, 3.0));
            const double foot = 0.9 * h;
            // The stand runs from the body's lower edge, at 0.72 of the height, to the foot at
            // 0.9.
            g.lines.push_back({{0.5 * w, g.body.bottom()}, {0.5 * w, foot}});
            g.lines.push_back({{0.3 * w, foot}, {0.7 * w, foot}});
            break;
        }
    }
    return g;
}

}  // namespace kx
