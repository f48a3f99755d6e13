#pragma once
// Draws the viewer's own line symbols ("image://viewericon/<aarrggbb>/<name>", or
// ".../<aarrggbb>/<weight>/<name>" with a font weight of 1 to 1000) from the SVG files in the
// module's resources, tinted in the given colour; a weight above or below the regular 400
// draws the lines thicker or thinner. An unknown name or a malformed weight draws nothing.

#include <QQuickImageProvider>

namespace kx {

class ViewerIconProvider final : public QQuickImageProvider {
  public:
    ViewerIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The resource path of a symbol's drawing.
    static QString iconPath(const QString& name);
    // How much a font weight thickens the lines: 1 at the regular weight 400.
    static double strokeScale(int weight);
};

}  // namespace kx
