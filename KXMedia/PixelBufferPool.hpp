#pragma once
// PixelBufferPool: reusable BGRA buffers of one size for captured frames. A buffer handed out
// comes back to the pool only when its last holder lets go, so a frame still read by the
// encoder (or kept for the keepalive) is never overwritten by a later grab. The pool may be
// destroyed before the buffers it handed out.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KXMedia/VideoFrames.hpp"

namespace kx {

class PixelBufferPool {
  public:
    // keepFree: how many returned buffers are kept for reuse.
    PixelBufferPool(std::int64_t width, std::int64_t height, std::size_t keepFree = 4);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A buffer nobody else holds; null when the memory cannot be had.
    std::shared_ptr<PixelBuffer> acquire();

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t freeCount() const;
    std::size_t createdCount() const;

  private:
    struct State;
    std::int64_t width_;
    std::int64_t height_;
    std::shared_ptr<State> state_;
};

}  // namespace kx
