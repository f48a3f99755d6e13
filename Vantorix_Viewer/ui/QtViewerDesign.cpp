#include "Vantorix_Viewer/ui/QtViewerDesign.hpp"

#include <QVariantList>

#include "Vantorix_Host/presentation/DeviceFormFactor.hpp"
#include "Vantorix_Host/ui/QtHostState.hpp"
#include "Vantorix_Viewer/core/presentation/DesignMetrics.hpp"
#include "Vantorix_Viewer/core/presentation/DeviceOutlineGeometry.hpp"

namespace kx {

int QtViewerDesign::pressMs() const {
    return DesignTimes::pressMs;
}
int QtViewerDesign::switchToggleMs() const {
    return DesignTimes::switchToggleMs;
}
double QtViewerDesign::disabledOpacity() const {
    return kx::disabledOpacity;
}

QVariantMap QtViewerDesign::switchRow() const {
    namespace s = SwitchMetrics;
    return {{"spacing", s::rowSpacing},      {"minHeight", s::rowMinHeight},
            {"iconSize", s::iconFontSize},   {"iconColumn", s::iconColumnWidth},
            {"labelSize", s::labelFontSize}, {"trackWidth", s::trackWidth},
            {"trackHeight", s::trackHeight}, {"knob", s::knobDiameter},
            {"knobPadding", s::knobPadding}};
}

QVariantMap QtViewerDesign::modal() const {
    namespace m = ModalMetrics;
    return {{"maxCardWidth", m::maxCardWidth},     {"sideMargin", m::sideMargin},
            {"verticalMargin", m::verticalMargin}, {"paddingSide", m::paddingSide},
            {"paddingTop", m::paddingTop},         {"paddingBottom", m::paddingBottom},
            {"radius", m::cornerRadius},           {"cardSpacing", m::cardSpacing},
            {"contentSpacing", m::contentSpacing}, {"titleSize", m::titleFontSize},
            {"closeSize", m::closeButtonSize},     {"shadowRadius", m::shadowRadius},
            {"shadowOffsetY", m::shadowOffsetY}};
}

QVariantMap QtViewerDesign::press() const {
    auto look = [](const PressLook& l) {
        return QVariantMap{{"scale", l.scale}, {"opacity", l.opacity}, {"brighten", l.brightening}};
    };
    return {{"iconButton", look(PressStyles::iconButton)},
            {"fullWidth", look(PressStyles::fullWidthButton)},
            {"rowScale", PressStyles::rowPressedScale},
            {"rowOutset", PressStyles::rowHighlightOutset},
            {"rowRadius", PressStyles::rowCornerRadius}};
}

QVariantMap QtViewerDesign::flatRow(double fontSize) const {
    const auto m = flatRowMetrics(fontSize);
    return {{"spacing", m.spacing},
            {"iconSize", m.iconFontSize},
            {"iconColumn", m.iconColumnWidth},
            {"labelSize", m.labelFontSize},
            {"valueSize", m.valueFontSize},
            {"chevronSize", m.chevronFontSize},
            {"checkmarkSize", m.checkmarkFontSize}};
}

QString QtViewerDesign::accessory(const QVariant& checkmark) const {
    std::optional<bool> mark;
    if (checkmark.isValid() && !checkmark.isNull()) mark = checkmark.toBool();
    switch (flatRowAccessory(mark)) {
        case FlatRowAccessory::chevron:
            return "chevron";
        case FlatRowAccessory::checkmark:
            return "checkmark";
        case FlatRowAccessory::none:
            break;
    }
    return "none";
}

double QtViewerDesign::knobX(bool isOn) const {
    return switchKnobX(isOn);
}

double QtViewerDesign::modalCardWidth(double windowWidth) const {
    return kx::modalCardWidth(windowWidth);
}

QVariantMap QtViewerDesign::glass(double opacity) const {
    const auto g = glassLayers(opacity);
    return {{"blurOpacity", g.blurOpacity},
            {"tintOpacity", g.tintOpacity},
            {"strokeWidth", g.strokeWidth}};
}

QVariantMap QtViewerDesign::outline(const QString& kind, double size, double lineWidth) const {
    const auto k =
        viewerDeviceKindFromRawValue(kind.toStdString()).value_or(ViewerDeviceKind::mini);
    const auto g = deviceOutlineGeometry(k, size, lineWidth);
    QVariantList lines;
    for (const auto& l : g.lines)
        lines.append(
            QVariantMap{{"x1", l.from.x}, {"y1", l.from.y}, {"x2", l.to.x}, {"y2", l.to.y}});
    QVariant light;
    if (g.light)
        light = QVariantMap{
            {"x", g.light->center.x}, {"y", g.light->center.y}, {"radius", g.light->radius}};
    return {{"width", g.width},
            {"height", g.height},
            {"body", QVariantMap{{"left", g.body.left},
                                 {"top", g.body.top},
                                 {"width", g.body.width},
                                 {"height", g.body.height},
                                 {"radius", g.body.radius}}},
            {"light", light},
            {"lines", lines}};
}

QVariantMap QtViewerDesign::productLayout(const QString& kind, double width, double height) const {
    const auto form =
        formFactorFromRawValue(kind.toStdString()).value_or(VantorixDeviceFormFactor::mini);
    return toVariantMap(deviceArtworkLayout(form, false, width, height));
}

}  // namespace kx
