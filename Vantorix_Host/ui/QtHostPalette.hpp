#pragma once
// The palette tokens as a QML singleton: `HostPalette.mint` and so on, and the components' own
// fixed colours.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QQmlPropertyMap>

#include "Vantorix_Host/presentation/HostPalette.hpp"

namespace kx {

QColor toQColor(const HostColor& color);

class QtHostPalette : public QQmlPropertyMap {
    Q_OBJECT
    QML_NAMED_ELEMENT(HostPalette)
    QML_SINGLETON

  public:
    explicit QtHostPalette(QObject* parent = nullptr);
};

}  // namespace kx
