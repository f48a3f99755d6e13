#pragma once
// PlayoutSourceBox: how the microphone bridge's real-time render thread reaches the current
// session's playout sound. The render thread takes no lock, allocates nothing and never drops
// the last reference to a source: the main thread owns every source, publishes the current one
// through an atomic pointer, and releases a replaced one only once no render call can still be
// inside it (collect(), on the main thread).

#include <cstdint>
#include <memory>

#include "runtime/RetiringPointer.hpp"

namespace kx {

class PlayoutSource {
  public:
    virtual ~PlayoutSource() = default;
    // Fills `frames` frames of `channels` interleaved samples; false plays silence.
    virtual bool pullPlayout(float* buffer, std::uint32_t frames, std::uint32_t channels,
                             float gain) noexcept = 0;
};

class PlayoutSourceBox {
  public:
    // Main thread: makes `source` (or none) the current one; the old one is kept until collect().
    void publish(std::shared_ptr<PlayoutSource> source) { sources_.publish(std::move(source)); }
    // Main thread: releases replaced sources that no render call can still use; true when none
    // is left waiting.
    bool collect() { return sources_.collect(); }
    std::size_t retiredCount() const { return sources_.retiredCount(); }

    // Render thread: pulls from the current source; false (silence) without one.
    bool pull(float* buffer, std::uint32_t frames, std::uint32_t channels, float gain) noexcept {
        return sources_.read([&](PlayoutSource& source) {
            return source.pullPlayout(buffer, frames, channels, gain);
        });
    }

  private:
    RetiringPointer<PlayoutSource> sources_;
};

}  // namespace kx
