#include "Vantorix_Host/ui/QrImageProvider.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>

namespace kx {
namespace {

bool dark(const QImage& image, int x, int y) {
    return qRed(image.pixel(x, y)) < 128;
}

TEST(QrImage, WholeModulesCentredOnWhite) {
    // A pairing-sized link: version 6 at level M, 41 modules.
    const QString link =
        "vantorix://pair?v=1&i=0123456789abcdef0123456789abcdef&h=" + QString(40, QChar('A'));
    for (double ratio : {1.0, 2.0}) {
        const QImage image = makeQRCodeImage(link, ratio);
        ASSERT_FALSE(image.isNull());
        const int side = static_cast<int>(164 * ratio);
        ASSERT_EQ(image.width(), side);
        // The first dark pixel on the diagonal is the finder pattern's corner, after the quiet
        // zone; the finder's outer ring is one module wide.
        int first = 0;
        while (first < side && !dark(image, first, first)) ++first;
        ASSERT_LT(first, side);
        int ring = first;
        while (dark(image, ring, first)) ++ring;
        const int module = (ring - first) / 7;
        EXPECT_EQ(module, static_cast<int>(164 * ratio / (41 + 8)));
        EXPECT_EQ((ring - first) % 7, 0);
        EXPECT_FALSE(dark(image, 0, 0));
        EXPECT_FALSE(dark(image, side - 1, side - 1));
        // Centred: the margins differ by at most the odd pixel.
        int last = side - 1;
        while (!dark(image, last, first)) --last;
        EXPECT_LE(std::abs(side - 1 - last - first), 1);
    }
}

TEST(QrImage, NoneForTextThatMakesNoCode) {
    EXPECT_TRUE(makeQRCodeImage(QString(2400, QChar('x')), 2.0).isNull());
    EXPECT_TRUE(makeQRCodeImage(QString(), 1.0).isNull());
    // Too many modules for one pixel each at ratio 1.
    EXPECT_TRUE(makeQRCodeImage(QString(2000, QChar('x')), 1.0).isNull());
    QrImageProvider provider;
    QSize size;
    EXPECT_EQ(
        provider.requestImage("2/" + QString::fromLatin1(QByteArray("abc").toBase64()), &size, {})
            .width(),
        328);
    EXPECT_TRUE(provider.requestImage("x/abc", &size, {}).isNull());
}

}  // namespace
}  // namespace kx
