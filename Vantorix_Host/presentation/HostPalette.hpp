#pragma once
// The colour tokens of every host window, and the few fixed colours of single components.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kx {

// An sRGB colour, components 0–255, with its opacity from 0 to 1.
struct HostColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    double opacity = 1;
    constexpr bool operator==(const HostColor&) const = default;
};

namespace HostPalette {

inline constexpr HostColor canvas{16, 19, 24};
inline constexpr HostColor sidebar{25, 28, 34};
inline constexpr HostColor panel{32, 37, 45};
inline constexpr HostColor mint{164, 248, 215};
inline constexpr HostColor mintInk{9, 40, 29};
inline constexpr HostColor mintSelection{35, 62, 56};
inline constexpr HostColor mintWash{164, 248, 215, 0.10};
inline constexpr HostColor textPrimary{248, 250, 252};
inline constexpr HostColor textSecondary{179, 188, 198};
inline constexpr HostColor segmentSelection{55, 66, 72};
inline constexpr HostColor cardFill{255, 255, 255, 0.04};
inline constexpr HostColor cardStroke{255, 255, 255, 0.06};
inline constexpr HostColor softFill{255, 255, 255, 0.06};
inline constexpr HostColor hairline{255, 255, 255, 0.11};
inline constexpr HostColor panelStroke{255, 255, 255, 0.13};
inline constexpr HostColor danger{255, 148, 138};
inline constexpr HostColor dangerWash{255, 96, 91, 0.12};
inline constexpr HostColor dangerFill{124, 55, 55};
inline constexpr HostColor warning{255, 209, 132};

// Every token by its name, for the windows' palette object.
inline constexpr std::array<std::pair<std::string_view, HostColor>, 19> tokens{{
    {"canvas", canvas},
    {"sidebar", sidebar},
    {"panel", panel},
    {"mint", mint},
    {"mintInk", mintInk},
    {"mintSelection", mintSelection},
    {"mintWash", mintWash},
    {"textPrimary", textPrimary},
    {"textSecondary", textSecondary},
    {"segmentSelection", segmentSelection},
    {"cardFill", cardFill},
    {"cardStroke", cardStroke},
    {"softFill", softFill},
    {"hairline", hairline},
    {"panelStroke", panelStroke},
    {"danger", danger},
    {"dangerWash", dangerWash},
    {"dangerFill", dangerFill},
    {"warning", warning},
}};

}  // namespace HostPalette

// Colours of single components that are no palette tokens.
namespace HostFixedColors {
inline constexpr HostColor disabledPrimaryContent{142, 151, 164};
inline constexpr HostColor disabledPrimaryFill{38, 45, 53};
inline constexpr HostColor collapseButtonTint{191, 201, 209};
inline constexpr double disabledSoftButtonOpacity = 0.39;
}  // namespace HostFixedColors

}  // namespace kx
