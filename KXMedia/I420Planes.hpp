#pragma once
// I420Planes: an I420 frame in memory of its own (test pictures, benchmarks, the viewer's
// fallback path), and the CPU conversion of any I420 frame to BGRA for renderers without a
// shader path. Colours are limited-range BT.601, as the decoders deliver them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KXMedia/VideoFrames.hpp"

namespace kx {

struct YCbCr {
    std::uint8_t y = 16;
    std::uint8_t u = 128;
    std::uint8_t v = 128;
    bool operator==(const YCbCr&) const = default;
};

// The limited-range BT.601 code of an 8-bit RGB colour (rounded).
YCbCr ycbcrFromRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b);

class I420Planes final : public I420FrameBuffer {
  public:
    // None when a side is not positive or beyond 1 << 15. Chroma planes are (side + 1) / 2.
    static std::shared_ptr<I420Planes> create(int width, int height);

    void fill(YCbCr colour);

    int width() const override { return width_; }
    int height() const override { return height_; }
    const std::uint8_t* dataY() const override { return y_.data(); }
    const std::uint8_t* dataU() const override { return u_.data(); }
    const std::uint8_t* dataV() const override { return v_.data(); }
    int strideY() const override { return width_; }
    int strideU() const override { return chromaWidth(); }
    int strideV() const override { return chromaWidth(); }
    std::uint8_t* mutableY() { return y_.data(); }
    std::uint8_t* mutableU() { return u_.data(); }
    std::uint8_t* mutableV() { return v_.data(); }

  private:
    I420Planes(int width, int height);
    int chromaWidth() const { return (width_ + 1) / 2; }

    int width_;
    int height_;
    std::vector<std::uint8_t> y_;
    std::vector<std::uint8_t> u_;
    std::vector<std::uint8_t> v_;
};

// Writes the frame as 32-bit BGRA (alpha 255) into rows of `bytesPerRow` bytes (at least
// width × 4), top row first; each 2 × 2 block shares its chroma sample.
void convertI420ToBGRA(const I420FrameBuffer& frame, std::uint8_t* bgra, std::size_t bytesPerRow);

// Writes the frame scaled down to outWidth × outHeight (neither above the frame's side) as
// convertI420ToBGRA does, in one pass over the planes: each output pixel is the average of the
// plane samples under its area (at least one sample wide, so a side kept at its size is
// copied), which keeps thin lines and text without the aliasing of picking samples. False,
// with nothing written, when a side is not positive or larger than the frame's.
bool convertI420ToBGRAScaled(const I420FrameBuffer& frame, int outWidth, int outHeight,
                             std::uint8_t* bgra, std::size_t bytesPerRow);

}  // namespace kx
