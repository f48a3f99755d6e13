#include "Vantorix_Viewer/ui/ViewerIconProvider.hpp"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace kx {

ViewerIconProvider::ViewerIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString ViewerIconProvider::iconPath(const QString& name) {
    return ":/Vantorix/Viewer/UI/icons/" + name + ".svg";
}

QImage ViewerIconProvider::requestImage(const QString& id, QSize* size,
                                        const QSize& requestedSize) {
    const qsizetype slash = id.indexOf('/');
    const QString name = slash < 0 ? id : id.mid(slash + 1);
    const QColor color = slash < 0 ? QColor(Qt::white) : QColor("#" + id.left(slash));
    const QSize out =
        requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
    if (size) *size = out;
    QImage image(out, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Names are a plain vocabulary: nothing that could leave the icon folder.
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == '.')) return image;
    QSvgRenderer renderer(iconPath(name));
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color.isValid() ? color : QColor(Qt::white));
    return image;
}

}  // namespace kx
