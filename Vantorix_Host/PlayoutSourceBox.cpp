#include "Vantorix_Host/PlayoutSourceBox.hpp"

namespace kx {

void PlayoutSourceBox::publish(std::shared_ptr<PlayoutSource> source) {
    current_.store(source.get());
    if (owned_) retired_.push_back(std::move(owned_));
    owned_ = std::move(source);
    collect();
}

bool PlayoutSourceBox::collect() {
    // A reader counts itself in before it loads the pointer, so once the count is seen at zero
    // after the pointer changed, no reader can still hold a retired source.
    if (!retired_.empty() && readers_.load() == 0) retired_.clear();
    return retired_.empty();
}

bool PlayoutSourceBox::pull(float* buffer, std::uint32_t frames, std::uint32_t channels,
                            float gain) noexcept {
    readers_.fetch_add(1);
    PlayoutSource* source = current_.load();
    const bool played = source != nullptr && source->pullPlayout(buffer, frames, channels, gain);
    readers_.fetch_sub(1);
    return played;
}

}  // namespace kx
