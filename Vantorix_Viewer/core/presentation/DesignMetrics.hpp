#pragma once
// The lengths, font sizes, opacities and animation times of the viewer's design components.
// Lengths are points; times milliseconds.

#include <optional>

namespace kx {

// The trailing mark of a flat row: a chevron when its checkmark is absent, the checkmark when
// true, nothing when false.
enum class FlatRowAccessory { chevron, checkmark, none };
FlatRowAccessory flatRowAccessory(std::optional<bool> checkmark);

struct FlatRowMetrics {
    double spacing = 0;
    double iconFontSize = 0;
    double iconColumnWidth = 0;
    double labelFontSize = 0;
    double valueFontSize = 0;
    double chevronFontSize = 0;
    double checkmarkFontSize = 0;
};
FlatRowMetrics flatRowMetrics(double fontSize);

// The switch row: fixed lengths; the knob's left edge inside the track by its state.
namespace SwitchMetrics {
inline constexpr double rowSpacing = 14;
inline constexpr double rowMinHeight = 54;
inline constexpr double iconFontSize = 19;
inline constexpr double iconColumnWidth = 24;
inline constexpr double labelFontSize = 16;
inline constexpr double trackWidth = 48;
inline constexpr double trackHeight = 28;
inline constexpr double knobDiameter = 22;
inline constexpr double knobPadding = 3;
inline constexpr double knobTravel = trackWidth - knobDiameter - 2 * knobPadding;
}  // namespace SwitchMetrics
double switchKnobX(bool isOn);

// A press style's pressed look.
struct PressLook {
    double scale = 1;
    double opacity = 1;
    double brightening = 0;  // opacity of a white overlay
};
namespace PressStyles {
inline constexpr PressLook iconButton{0.91, 0.84, 0.06};
inline constexpr PressLook fullWidthButton{0.95, 0.84, 0.06};
inline constexpr PressLook backHeader{0.95, 0.84, 0.06};
inline constexpr double rowPressedScale = 0.988;
inline constexpr double rowHighlightOutset = 6;
inline constexpr double rowCornerRadius = 11;
}  // namespace PressStyles

namespace DesignTimes {
inline constexpr int pressMs = 100;         // ease-out, on press and release
inline constexpr int switchToggleMs = 160;  // ease-in-out
}  // namespace DesignTimes

inline constexpr double disabledOpacity = 0.4;

// The dark modal's card in a window of the given width.
namespace ModalMetrics {
inline constexpr double maxCardWidth = 420;
inline constexpr double sideMargin = 18;
inline constexpr double verticalMargin = 16;
inline constexpr double paddingSide = 22;
inline constexpr double paddingTop = 20;
inline constexpr double paddingBottom = 22;
inline constexpr double cornerRadius = 24;
inline constexpr double cardSpacing = 14;
inline constexpr double contentSpacing = 12;
inline constexpr double titleFontSize = 20;
inline constexpr double closeButtonSize = 36;
inline constexpr double shadowRadius = 40;
inline constexpr double shadowOffsetY = 16;
}  // namespace ModalMetrics
double modalCardWidth(double windowWidth);
// The most the card's content may take before it scrolls: the window less the margins, the
// card's padding and its header.
double modalContentRoom(double windowHeight, double headerHeight);
bool modalContentScrolls(double contentHeight, double windowHeight, double headerHeight);

// The glass backing's layers for an opacity parameter.
struct GlassLayers {
    double blurOpacity = 0;
    double tintOpacity = 0;
    double strokeWidth = 1;
};
GlassLayers glassLayers(double opacity);

}  // namespace kx
