#include "Vantorix_Viewer/ui/QtViewerPalette.hpp"

#include "Vantorix_Host/ui/QtHostPalette.hpp"
#include "Vantorix_Viewer/core/presentation/ViewerPalette.hpp"

namespace kx {

QtViewerPalette::QtViewerPalette(QObject* parent) : QQmlPropertyMap(this, parent) {
    for (const auto& [name, color] : ViewerPalette::tokens)
        insert(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
               toQColor(color));
    namespace fixed = ViewerFixedColors;
    insert("disabledPrimaryContent", toQColor(fixed::disabledPrimaryContent));
    insert("disabledPrimaryFill", toQColor(fixed::disabledPrimaryFill));
    insert("modalScrim", toQColor(fixed::modalScrim));
    insert("modalCardStroke", toQColor(fixed::modalCardStroke));
    insert("modalCardShadow", toQColor(fixed::modalCardShadow));
    insert("glassTint", toQColor(fixed::glassTint));
    insert("switchTrackOff", toQColor(fixed::switchTrackOff));
    insert("switchKnobOff", toQColor(fixed::switchKnobOff));
    insert("rowPressHighlight", toQColor(fixed::rowPressHighlight));
    freeze();
}

}  // namespace kx
