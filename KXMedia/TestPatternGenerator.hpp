#pragma once
// TestPatternGenerator: a synthetic BGRA frame (eight colour bars with a 16-row band that
// moves down 8 rows per frame and whose gradient shifts by 11 per frame), so that a video
// path can be exercised without a screen. Consecutive frames always differ.

#include <cstdint>
#include <optional>

#include "KXMedia/VideoFrames.hpp"

namespace kx::TestPatternGenerator {

// None when the size is not positive or too large for a pixel buffer. Any frame index works
// (the arithmetic wraps, so huge indices stay defined).
std::optional<PixelBuffer> makePixelBuffer(std::int64_t width, std::int64_t height,
                                           std::int64_t frameIndex);

}  // namespace kx::TestPatternGenerator
