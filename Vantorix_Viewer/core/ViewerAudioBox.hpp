#pragma once
// ViewerAudioBox: how the audio engine's render and capture threads reach the current session's
// sound. Those threads take no lock here, allocate nothing, never hold a controller and never
// drop the last reference to anything: the main thread owns every endpoint, publishes the
// current one through an atomic pointer, and releases a replaced one only once no audio call
// can still be inside it (collect(), main thread).

#include <cstdint>
#include <memory>

#include "Vantorix_Viewer/core/ViewerPorts.hpp"
#include "runtime/RetiringPointer.hpp"

namespace kx {

class ViewerAudioBox {
  public:
    // Main thread: makes `endpoint` (or none) the current one; the old one is kept until
    // collect() finds no audio call inside it.
    void publish(std::shared_ptr<ViewerAudioEndpoint> endpoint) {
        endpoints_.publish(std::move(endpoint));
    }
    // Main thread: releases the replaced endpoints that no audio call can still use; true when
    // none is left waiting.
    bool collect() { return endpoints_.collect(); }
    std::size_t retiredCount() const { return endpoints_.retiredCount(); }

    // Render thread: false (silence) without a current endpoint.
    bool pullPlayoutInterleaved(float* destination, std::uint32_t frames, std::uint32_t channels,
                                float gain) noexcept;
    bool pullPlayoutDeinterleaved(float* left, float* right, std::uint32_t frames,
                                  float gain) noexcept;
    // Capture thread: dropped without a current endpoint.
    void deliverMicSamples(const float* samples, std::int32_t frames,
                           std::int32_t channels) noexcept;

  private:
    RetiringPointer<ViewerAudioEndpoint> endpoints_;
};

}  // namespace kx
