#pragma once
// The design components' lengths and times for QML (`ViewerDesign.flatRow(16).spacing`), the
// device outlines and the host's device artwork layout for a kind.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantMap>

namespace kx {

class QtViewerDesign : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ViewerDesign)
    QML_SINGLETON
    Q_PROPERTY(int pressMs READ pressMs CONSTANT)
    Q_PROPERTY(int switchToggleMs READ switchToggleMs CONSTANT)
    Q_PROPERTY(double disabledOpacity READ disabledOpacity CONSTANT)
    Q_PROPERTY(QVariantMap switchRow READ switchRow CONSTANT)
    Q_PROPERTY(QVariantMap modal READ modal CONSTANT)
    Q_PROPERTY(QVariantMap press READ press CONSTANT)

  public:
    using QObject::QObject;

    int pressMs() const;
    int switchToggleMs() const;
    double disabledOpacity() const;
    QVariantMap switchRow() const;
    QVariantMap modal() const;
    QVariantMap press() const;

    Q_INVOKABLE QVariantMap flatRow(double fontSize) const;
    // "chevron", "checkmark" or "none" for a checkmark of undefined, true or false.
    Q_INVOKABLE QString accessory(const QVariant& checkmark) const;
    Q_INVOKABLE double knobX(bool isOn) const;
    Q_INVOKABLE double modalCardWidth(double windowWidth) const;
    Q_INVOKABLE QVariantMap glass(double opacity) const;
    // {width, height, body {left, top, width, height, radius}, light {x, y, radius} or null,
    // lines [{x1, y1, x2, y2}]}.
    Q_INVOKABLE QVariantMap outline(const QString& kind, double size, double lineWidth) const;
    // The host's artwork layout of the kind, full size, for a space of w × h.
    Q_INVOKABLE QVariantMap productLayout(const QString& kind, double width, double height) const;
};

}  // namespace kx
