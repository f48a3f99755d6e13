/*
 * Turns a text into a QR image and serves it to QML under an id that carries the pixel ratio and
 * the text. Each failure on the way ends in a null image.
 */
#include "Vantorix_Host/ui/QrImageProvider.hpp"

#include <qrencode.h>

#include <cmath>
#include <memory>

#include "Vantorix_Host/presentation/QrCodeLayout.hpp"

namespace kx {

QImage makeQRCodeImage(const QString& text, double devicePixelRatio) {
    const QByteArray bytes = text.toUtf8();
    // The limit is in bytes, so it is checked after the UTF-8 conversion, where one character may
    // take several.
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) > qrLevelMCapacityBytes) {
        return {};
    }
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return {};
    const auto module = qrModulePixels(code->width, devicePixelRatio);
    if (!module) return {};
    const int side = static_cast<int>(std::floor(164.0 * devicePixelRatio));
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    // For 33 modules of 4 pixels in a side of 164, the code takes 132 and the margin is 16.
    const int offset = (side - code->width * *module) / 2;
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Bit 0 of a libqrencode module says dark; the other bits describe its role.
            if ((code->data[y * code->width + x] & 1) == 0) continue;
            for (int dy = 0; dy < *module; ++dy) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(offset + y * *module + dy));
                for (int dx = 0; dx < *module; ++dx) line[offset + x * *module + dx] = black;
            }
        }
    }
    return image;
}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize&) {
    // Base64 may itself contain slashes, so only the first one separates: "2/SGk=" means ratio 2
    // and the text "Hi".
    const auto slash = id.indexOf('/');
    bool ok = false;
    const double ratio = slash > 0 ? id.left(slash).toDouble(&ok) : 0;
    QImage image;
    // The upper bound limits the image to 1312 pixels a side.
    if (ok && ratio > 0 && ratio <= 8) {
        const QByteArray text = QByteArray::fromBase64(id.mid(slash + 1).toLatin1());
        image = makeQRCodeImage(QString::fromUtf8(text), ratio);
    }
    if (size) *size = image.size();
    return image;
}

}  // namespace kx
