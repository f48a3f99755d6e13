/*
 * Turns an id into a tinted picture of an SVG symbol. The id is split at its slashes into colour,
 * optional weight and name, the resource is read, its line widths are rewritten when the weight is
 * not 400, and the rendered shape is then recoloured. Each failure returns the transparent image
 * made at the start, so the caller gets a picture of the right size either way.
 */
#include "Vantorix_Viewer/ui/ViewerIconProvider.hpp"

#include <QColor>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace kx {

ViewerIconProvider::ViewerIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString ViewerIconProvider::iconPath(const QString& name) {
    return ":/Vantorix/Viewer/UI/icons/" + name + ".svg";
}

// Linear around 400: weight 700 gives 1 + 300/700, about 1.43, and weight 100 about 0.57. Over the
// accepted 1 to 1000 the result stays positive, from 0.43 to about 1.86.
double ViewerIconProvider::strokeScale(int weight) {
    return 1.0 + (weight - 400) / 700.0;
}

namespace {

// The drawing with every line width scaled.
QByteArray withStrokeScale(const QByteArray& svg, double scale) {
    static const QRegularExpression width("stroke-width=\"([0-9.]+)\"");
    const QString text = QString::fromUtf8(svg);
    QString out;
    qsizetype from = 0;
    for (auto it = width.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Copies the text between the previous match and this one unchanged; `from` then skips the
        // old attribute, and the tail follows after the loop.
        out += QStringView(text).mid(from, m.capturedStart() - from);
        out += QString("stroke-width=\"%1\"").arg(m.captured(1).toDouble() * scale);
        from = m.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out.toUtf8();
}

}  // namespace

QImage ViewerIconProvider::requestImage(const QString& id, QSize* size,
                                        const QSize& requestedSize) {
    const QStringList parts = id.split('/');
    const QString name = parts.last();
    const QColor color = parts.size() < 2 ? QColor(Qt::white) : QColor("#" + parts.first());
    int weight = 400;
    bool weightOk = parts.size() <= 3;
    if (parts.size() == 3) weight = parts[1].toInt(&weightOk);
    weightOk = weightOk && weight >= 1 && weight <= 1000;
    const QSize out =
        requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
    // Set before the early returns, so the size is reported even when nothing is drawn.
    if (size) *size = out;
    QImage image(out, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (!weightOk) return image;
    // Names are a plain vocabulary: nothing that could leave the icon folder.
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == '.')) return image;
    QFile file(iconPath(name));
    if (!file.open(QIODevice::ReadOnly)) return image;
    QByteArray svg = file.readAll();
    if (weight != 400) svg = withStrokeScale(svg, strokeScale(weight));
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // SourceIn keeps the alpha already painted and replaces only the colour, so antialiased edges
    // survive the tint whatever colours the SVG uses.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color.isValid() ? color : QColor(Qt::white));
    return image;
}

}  // namespace kx
