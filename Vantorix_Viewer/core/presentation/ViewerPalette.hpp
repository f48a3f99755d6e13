/*
 * Defines the viewer's colours as compile-time constants, given as three channel values and, for
 * translucent ones, an opacity from 0 to 1. The `tokens` table refers to the palette constants, so
 * a changed value reaches both direct users and lookups by name. Its size is written out: a new
 * palette colour needs a constant, a row and a higher count.
 */
#pragma once
// The viewer's named colours, and the few fixed colours of single components.

#include <array>
#include <string_view>
#include <utility>

#include "Vantorix_Host/presentation/HostPalette.hpp"

namespace kx {

namespace ViewerPalette {

inline constexpr HostColor background{16, 19, 24};
inline constexpr HostColor sidebar{25, 28, 34};
// Blended over the sidebar colour, white at 0.09 gives about 46, 48, 54.
inline constexpr HostColor sidebarDivider{255, 255, 255, 0.09};
inline constexpr HostColor modalSurface{32, 37, 44};
inline constexpr HostColor selection{34, 61, 55};
inline constexpr HostColor textPrimary{249, 250, 252};
inline constexpr HostColor textSecondary{185, 187, 196};
inline constexpr HostColor textTertiary{181, 182, 190};
inline constexpr HostColor inactive{50, 57, 65};
inline constexpr HostColor accent{164, 248, 215};
// Dark, because the accent it lies on is light; textPrimary would hardly stand out there.
inline constexpr HostColor onAccent{6, 24, 17};
inline constexpr HostColor onAccentSecondary{17, 51, 42};
inline constexpr HostColor warning{255, 191, 76};
inline constexpr HostColor warningText{255, 205, 126};
inline constexpr HostColor danger{255, 137, 127};
// Not `danger` with an opacity: its base is 255, 102, 87, so a change to one does not reach the
// other.
inline constexpr HostColor dangerFill{255, 102, 87, 0.14};
inline constexpr HostColor buttonFill{255, 255, 255, 0.06};
inline constexpr HostColor iconButtonFill{255, 255, 255, 0.05};
inline constexpr HostColor divider{255, 255, 255, 0.17};
inline constexpr HostColor glassStroke{255, 255, 255, 0.18};

// Every colour by its name, for the palette object of the windows.
inline constexpr std::array<std::pair<std::string_view, HostColor>, 20> tokens{{
    {"background", background},
    {"sidebar", sidebar},
    {"sidebarDivider", sidebarDivider},
    {"modalSurface", modalSurface},
    {"selection", selection},
    {"textPrimary", textPrimary},
    {"textSecondary", textSecondary},
    {"textTertiary", textTertiary},
    {"inactive", inactive},
    {"accent", accent},
    {"onAccent", onAccent},
    {"onAccentSecondary", onAccentSecondary},
    {"warning", warning},
    {"warningText", warningText},
    {"danger", danger},
    {"dangerFill", dangerFill},
    {"buttonFill", buttonFill},
    {"iconButtonFill", iconButtonFill},
    {"divider", divider},
    {"glassStroke", glassStroke},
}};

}  // namespace ViewerPalette

// Colours of single components that are no palette entries.
namespace ViewerFixedColors {
// The design tests pin this colour, the fill below and glassTint to exact values, so a change here
// needs the same change there.
inline constexpr HostColor disabledPrimaryContent{142, 151, 164};
inline constexpr HostColor disabledPrimaryFill{38, 45, 53};
inline constexpr HostColor modalScrim{2, 6, 11, 0.58};
inline constexpr HostColor modalCardStroke{255, 255, 255, 0.12};
inline constexpr HostColor modalCardShadow{0, 0, 0, 0.5};
inline constexpr HostColor glassTint{7, 14, 22, 0.28};
// Equal to glassStroke in value but independent of it.
inline constexpr HostColor switchTrackOff{255, 255, 255, 0.18};
inline constexpr HostColor switchKnobOff{255, 255, 255, 0.92};
inline constexpr HostColor rowPressHighlight{255, 255, 255, 0.11};
}  // namespace ViewerFixedColors

}  // namespace kx
