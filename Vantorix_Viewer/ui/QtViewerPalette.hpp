#pragma once
// The viewer's palette as a QML singleton: `ViewerPalette.accent` and so on, and the fixed
// colours of single components.

#include <QtQml/qqmlregistration.h>
#include <QQmlPropertyMap>

namespace kx {

class QtViewerPalette : public QQmlPropertyMap {
    Q_OBJECT
    QML_NAMED_ELEMENT(ViewerPalette)
    QML_SINGLETON

  public:
    explicit QtViewerPalette(QObject* parent = nullptr);
};

}  // namespace kx
