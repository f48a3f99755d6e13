/*
 * Computes component sizes from a font size, a window size or a state, using the constants of the
 * header. Lower bounds keep small inputs usable and stop lengths from going negative.
 */
#include "Vantorix_Viewer/core/presentation/DesignMetrics.hpp"

#include <algorithm>

#include "Vantorix_Viewer/core/presentation/ViewerPalette.hpp"

namespace kx {

FlatRowAccessory flatRowAccessory(std::optional<bool> checkmark) {
    if (!checkmark) return FlatRowAccessory::chevron;
    return *checkmark ? FlatRowAccessory::checkmark : FlatRowAccessory::none;
}

FlatRowMetrics flatRowMetrics(double fontSize) {
    // At font size 16 the minimums decide three values: the icon column is 24 rather than 21.6,
    // the chevron 13 and the checkmark 15, while the spacing is 13.12.
    return {
        .spacing = std::max(0.82 * fontSize, 12.0),
        .iconFontSize = 1.15 * fontSize,
        .iconColumnWidth = std::max(1.35 * fontSize, 24.0),
        .labelFontSize = fontSize,
        .valueFontSize = 0.95 * fontSize,
        .chevronFontSize = std::max(0.78 * fontSize, 13.0),
        .checkmarkFontSize = std::max(0.92 * fontSize, 15.0),
    };
}

double switchKnobX(bool isOn) {
    // Off gives 3; on gives 3 + 20 = 23, which leaves the same 3 at the track's right end.
    return SwitchMetrics::knobPadding + (isOn ? SwitchMetrics::knobTravel : 0);
}

double modalCardWidth(double windowWidth) {
    // A window 300 wide gives 264; from 456 on the card stays at 420.
    return std::max(
        0.0, std::min(ModalMetrics::maxCardWidth, windowWidth - 2 * ModalMetrics::sideMargin));
}

double modalContentRoom(double windowHeight, double headerHeight) {
    using namespace ModalMetrics;
    return std::max(0.0, windowHeight - 2 * verticalMargin - paddingTop - paddingBottom -
                             headerHeight - cardSpacing);
}

bool modalContentScrolls(double contentHeight, double windowHeight, double headerHeight) {
    // Content that exactly fills the room doesn't scroll.
    return contentHeight > modalContentRoom(windowHeight, headerHeight);
}

GlassLayers glassLayers(double opacity) {
    return {opacity + 0.12, ViewerFixedColors::glassTint.opacity, 1};
}

}  // namespace kx
