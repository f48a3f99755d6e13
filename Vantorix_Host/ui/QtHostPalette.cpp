/*
 * Copies the palette tokens and fixed colours into a property map that QML reads by name.
 */
#include "Vantorix_Host/ui/QtHostPalette.hpp"

#include <cmath>

namespace kx {

QColor toQColor(const HostColor& color) {
    QColor out(color.red, color.green, color.blue);
    // The channels are given as integers, the opacity as a fraction from 0 to 1, so alpha is set
    // separately.
    out.setAlphaF(static_cast<float>(color.opacity));
    return out;
}

QtHostPalette::QtHostPalette(QObject* parent) : QQmlPropertyMap(this, parent) {
    for (const auto& [name, color] : HostPalette::tokens) {
        insert(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
               toQColor(color));
    }
    insert("disabledPrimaryContent", toQColor(HostFixedColors::disabledPrimaryContent));
    insert("disabledPrimaryFill", toQColor(HostFixedColors::disabledPrimaryFill));
    insert("collapseButtonTint", toQColor(HostFixedColors::collapseButtonTint));
    insert("disabledSoftButtonOpacity", HostFixedColors::disabledSoftButtonOpacity);
    // No key can be added after this, so new entries belong above it.
    freeze();
}

}  // namespace kx
