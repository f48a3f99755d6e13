#include "KXMedia/VideoFrames.hpp"

#include <atomic>
#include <limits>
#include <new>

namespace kx {

std::uint64_t PictureChange::newStream() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

std::optional<PixelBuffer> PixelBuffer::create(std::int64_t width, std::int64_t height) {
    constexpr std::int64_t maxSide = 1 << 15;  // far beyond any display, keeps the product sane
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return std::nullopt;
    const auto bytesPerRow = static_cast<std::size_t>(width) * 4;
    try {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(bytesPerRow *
                                                                 static_cast<std::size_t>(height));
        std::uint8_t* first = bytes->data();
        return PixelBuffer(width, height, bytesPerRow,
                           std::shared_ptr<std::uint8_t>(std::move(bytes), first));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace kx
