#pragma once
// PlayoutSourceBox: how the microphone bridge's real-time render thread reaches the current
// session's playout sound. The render thread takes no lock, allocates nothing and never drops
// the last reference to a source: the main thread owns every source, publishes the current one
// through an atomic pointer, and releases a replaced one only once no render call can still be
// inside it (collect(), on the main thread).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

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
    PlayoutSourceBox() = default;
    PlayoutSourceBox(const PlayoutSourceBox&) = delete;
    PlayoutSourceBox& operator=(const PlayoutSourceBox&) = delete;

    // Main thread: makes `source` (or none) the current one; the old one is kept until collect().
    void publish(std::shared_ptr<PlayoutSource> source);
    // Main thread: releases replaced sources that no render call can still use; true when none
    // is left waiting.
    bool collect();
    std::size_t retiredCount() const { return retired_.size(); }

    // Render thread: pulls from the current source; false (silence) without one.
    bool pull(float* buffer, std::uint32_t frames, std::uint32_t channels, float gain) noexcept;

  private:
    std::atomic<PlayoutSource*> current_{nullptr};
    std::atomic<std::uint32_t> readers_{0};
    std::shared_ptr<PlayoutSource> owned_;
    std::vector<std::shared_ptr<PlayoutSource>> retired_;
};

}  // namespace kx
