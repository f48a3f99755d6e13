#include "KXMedia/TestPatternGenerator.hpp"

#include <algorithm>
#include <array>

namespace kx::TestPatternGenerator {

namespace {
struct BGR {
    std::uint8_t blue, green, red;
};
constexpr std::array<BGR, 8> bars{{
    {235, 235, 235},  // white
    {16, 235, 235},   // yellow
    {235, 235, 16},   // cyan
    {16, 235, 16},    // green
    {235, 16, 235},   // magenta
    {16, 16, 235},    // red
    {235, 16, 16},    // blue
    {24, 24, 24},     // near black
}};
constexpr std::int64_t bandRows = 16;
}  // namespace

std::optional<PixelBuffer> makePixelBuffer(std::int64_t width, std::int64_t height,
                                           std::int64_t frameIndex) {
    auto buffer = PixelBuffer::create(width, height);
    if (!buffer) return std::nullopt;
    const std::int64_t barWidth = width < 8 ? 1 : width / 8;
    const std::int64_t range = std::max<std::int64_t>(1, height - bandRows);
    // (frameIndex × 8) mod range with the sign of a truncating remainder, without overflow.
    const std::int64_t top = ((frameIndex % range) * 8) % range;
    // Low 8 bits of frameIndex × 11 + x, in wrapping arithmetic.
    const auto shade = static_cast<std::uint64_t>(frameIndex) * 11;
    std::uint8_t* base = buffer->baseAddress();
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* row = base + static_cast<std::size_t>(y) * buffer->bytesPerRow();
        const bool inBand = y >= top && y < top + bandRows;
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = row + static_cast<std::size_t>(x) * 4;
            if (inBand) {
                const auto blue = static_cast<std::uint8_t>(shade + static_cast<std::uint64_t>(x));
                pixel[0] = blue;
                pixel[1] = static_cast<std::uint8_t>(~blue);
                pixel[2] = 200;
            } else {
                const BGR& bar =
                    bars[static_cast<std::size_t>(std::min<std::int64_t>(x / barWidth, 7))];
                pixel[0] = bar.blue;
                pixel[1] = bar.green;
                pixel[2] = bar.red;
            }
            pixel[3] = 255;
        }
    }
    return buffer;
}

}  // namespace kx::TestPatternGenerator
