/*
 * Hands out pixel buffers of one size as shared pointers whose deleter puts each buffer back on a
 * mutex-guarded free list for the next caller.
 */
#include "KXMedia/PixelBufferPool.hpp"

#include <mutex>
#include <vector>

namespace kx {

struct PixelBufferPool::State {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;
    std::size_t keepFree = 0;
    // Counts successful allocations over the pool's life; reuse doesn't raise it and freeing a
    // buffer doesn't lower it.
    std::size_t created = 0;
};

PixelBufferPool::PixelBufferPool(std::int64_t width, std::int64_t height, std::size_t keepFree)
    : width_(width), height_(height), state_(std::make_shared<State>()) {
    state_->keepFree = keepFree;
}

PixelBufferPool::~PixelBufferPool() = default;

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->free.empty()) {
            buffer = std::move(state_->free.back());
            state_->free.pop_back();
        }
    }
    // Allocation runs outside the lock, so other threads can take or return buffers meanwhile; a
    // failed one yields null and isn't counted.
    if (!buffer) {
        auto made = PixelBuffer::create(width_, height_);
        if (!made) return nullptr;
        buffer = std::make_unique<PixelBuffer>(std::move(*made));
        std::lock_guard lock(state_->mutex);
        ++state_->created;
    }
    // Weak, so a buffer may outlive the pool; its deleter then just frees it.
    std::weak_ptr<State> home = state_;
    return std::shared_ptr<PixelBuffer>(buffer.release(), [home](PixelBuffer* returned) {
        std::unique_ptr<PixelBuffer> owned(returned);
        owned->setChange({});  // the next holder's pixels are new
        if (auto state = home.lock()) {
            std::lock_guard lock(state->mutex);
            // With keepFree 2 and three buffers returned in a row, the third stays in owned and is
            // freed after the lock is released.
            if (state->free.size() < state->keepFree) state->free.push_back(std::move(owned));
        }
    });
}

std::size_t PixelBufferPool::freeCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->free.size();
}

std::size_t PixelBufferPool::createdCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->created;
}

}  // namespace kx
