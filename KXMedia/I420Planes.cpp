#include "KXMedia/I420Planes.hpp"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {
constexpr int maxSide = 1 << 15;

std::uint8_t toByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Fixed point (16 fractional bits) of the limited-range BT.601 inverse.
constexpr int fixedOne = 1 << 16;
constexpr int yScale = 76309;  // 255 / 219
constexpr int vToR = 104597;   // 1.402 × 255 / 224
constexpr int uToG = 25675;    // 0.344136 × 255 / 224
constexpr int vToG = 53279;    // 0.714136 × 255 / 224
constexpr int uToB = 132201;   // 1.772 × 255 / 224

std::uint8_t clampByte(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}
}  // namespace

YCbCr ycbcrFromRGB(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
    const double r = r8 / 255.0;
    const double g = g8 / 255.0;
    const double b = b8 / 255.0;
    return {toByte(16 + 65.481 * r + 128.553 * g + 24.966 * b),
            toByte(128 - 37.797 * r - 74.203 * g + 112.0 * b),
            toByte(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
}

std::shared_ptr<I420Planes> I420Planes::create(int width, int height) {
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return nullptr;
    return std::shared_ptr<I420Planes>(new I420Planes(width, height));
}

I420Planes::I420Planes(int width, int height)
    : width_(width),
      height_(height),
      y_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)),
      u_(static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2)),
      v_(u_.size()) {}

void I420Planes::fill(YCbCr colour) {
    std::fill(y_.begin(), y_.end(), colour.y);
    std::fill(u_.begin(), u_.end(), colour.u);
    std::fill(v_.begin(), v_.end(), colour.v);
}

void convertI420ToBGRA(const I420FrameBuffer& frame, std::uint8_t* bgra, std::size_t bytesPerRow) {
    const int width = frame.width();
    const int height = frame.height();
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* y = frame.dataY() + static_cast<std::ptrdiff_t>(row) * frame.strideY();
        const std::uint8_t* u =
            frame.dataU() + static_cast<std::ptrdiff_t>(row / 2) * frame.strideU();
        const std::uint8_t* v =
            frame.dataV() + static_cast<std::ptrdiff_t>(row / 2) * frame.strideV();
        std::uint8_t* out = bgra + static_cast<std::size_t>(row) * bytesPerRow;
        for (int col = 0; col < width; ++col) {
            const int luma = (y[col] - 16) * yScale + fixedOne / 2;
            const int cb = u[col / 2] - 128;
            const int cr = v[col / 2] - 128;
            out[4 * col + 0] = clampByte((luma + uToB * cb) >> 16);
            out[4 * col + 1] = clampByte((luma - uToG * cb - vToG * cr) >> 16);
            out[4 * col + 2] = clampByte((luma + vToR * cr) >> 16);
            out[4 * col + 3] = 255;
        }
    }
}

}  // namespace kx
