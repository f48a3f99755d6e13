#include "Vantorix_Viewer/core/ViewerAudioBox.hpp"

namespace kx {

bool ViewerAudioBox::pullPlayoutInterleaved(float* destination, std::uint32_t frames,
                                            std::uint32_t channels, float gain) noexcept {
    return endpoints_.read([&](ViewerAudioEndpoint& endpoint) {
        return endpoint.pullPlayoutInterleaved(destination, frames, channels, gain);
    });
}

bool ViewerAudioBox::pullPlayoutDeinterleaved(float* left, float* right, std::uint32_t frames,
                                              float gain) noexcept {
    return endpoints_.read([&](ViewerAudioEndpoint& endpoint) {
        return endpoint.pullPlayoutDeinterleaved(left, right, frames, gain);
    });
}

void ViewerAudioBox::deliverMicSamples(const float* samples, std::int32_t frames,
                                       std::int32_t channels) noexcept {
    endpoints_.read([&](ViewerAudioEndpoint& endpoint) {
        endpoint.deliverMicSamples(samples, frames, channels);
        return true;
    });
}

}  // namespace kx
