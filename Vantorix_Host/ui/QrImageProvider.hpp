#pragma once
// The pairing link's QR code for the pair page: error-correction level M, each module a whole
// number of device pixels, the code centred on a white square of 164 points.

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace kx {

// A white square floor(164 × ratio) pixels wide with the code centred on it; a null image when
// the text makes no code or its modules would be smaller than one pixel.
QImage makeQRCodeImage(const QString& text, double devicePixelRatio);

// "image://qr/<ratio>/<the text in base64>".
class QrImageProvider final : public QQuickImageProvider {
  public:
    QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace kx
