#pragma once
// Draws the viewer's own line symbols ("image://viewericon/<aarrggbb>/<name>") from the SVG
// files in the module's resources, tinted in the given colour. An unknown name draws nothing.

#include <QQuickImageProvider>

namespace kx {

class ViewerIconProvider final : public QQuickImageProvider {
  public:
    ViewerIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The resource path of a symbol's drawing.
    static QString iconPath(const QString& name);
};

}  // namespace kx
