// The symbol drawing: a font weight thickens or thins the lines, a malformed one draws nothing.

#include <gtest/gtest.h>

#include <QImage>

#include "Vantorix_Viewer/ui/ViewerIconProvider.hpp"

namespace kx {
namespace {

// The summed opacity of a symbol drawn 48 pixels square.
double ink(const QString& id) {
    ViewerIconProvider provider;
    const QImage image = provider.requestImage(id, nullptr, QSize(48, 48));
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
    return sum;
}

TEST(ViewerIconProvider, TheWeightScalesTheLines) {
    const double regular = ink("ffffff/xmark");
    ASSERT_GT(regular, 0);
    EXPECT_DOUBLE_EQ(ink("ffffff/400/xmark"), regular);
    EXPECT_GT(ink("ffffff/600/xmark"), regular * 1.15);
    EXPECT_LT(ink("ffffff/300/xmark"), regular);
    // A filled symbol has no lines: every weight draws it alike.
    EXPECT_DOUBLE_EQ(ink("ffffff/600/ellipsis"), ink("ffffff/ellipsis"));
}

TEST(ViewerIconProvider, AMalformedWeightOrNameDrawsNothing) {
    for (const char* id : {"ffffff/0/xmark", "ffffff/1001/xmark", "ffffff/bold/xmark",
                           "ffffff/600/600/xmark", "ffffff/../xmark", "ffffff/nosuchsymbol"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ink(id), 0);
    }
}

}  // namespace
}  // namespace kx
