#include "KXMedia/FakeCustomAudioDevice.hpp"

#include <algorithm>

namespace kx {

// The fake engine never drives the discard of unpulled playout, so its clock stands still.
FakeCustomAudioDevice::FakeCustomAudioDevice(double sampleRate, std::int64_t inputChannels,
                                             std::int64_t outputChannels)
    : KXCustomAudioDevice(sampleRate, inputChannels, outputChannels, [] { return 0; }) {
    initialize(this);
    initializeRecording();
    startRecording();
    initializePlayout();
    startPlayout();
}

FakeCustomAudioDevice::~FakeCustomAudioDevice() {
    terminate();  // no call reaches this transport once its members are gone
}

void FakeCustomAudioDevice::setRecording(bool recording) {
    recording ? startRecording() : stopRecording();
}

void FakeCustomAudioDevice::setPlaying(bool playing) {
    playing ? startPlayout() : stopPlayout();
}

void FakeCustomAudioDevice::setDeliverStatus(std::int32_t status) {
    std::lock_guard lock(mutex_);
    deliverStatus_ = status;
}

void FakeCustomAudioDevice::setPlayoutStatus(std::int32_t status) {
    std::lock_guard lock(mutex_);
    playoutStatus_ = status;
}

void FakeCustomAudioDevice::queuePlayout(const std::vector<std::int16_t>& samples) {
    std::lock_guard lock(mutex_);
    playout_.insert(playout_.end(), samples.begin(), samples.end());
}

std::vector<std::int16_t> FakeCustomAudioDevice::deliveredSamples() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

std::int32_t FakeCustomAudioDevice::deliverRecorded(const std::int16_t* samples,
                                                    std::uint32_t frames, std::uint32_t channels,
                                                    std::uint32_t) {
    std::lock_guard lock(mutex_);
    if (deliverStatus_ == 0) delivered_.insert(delivered_.end(), samples, samples + frames * channels);
    return deliverStatus_;
}

std::int32_t FakeCustomAudioDevice::pullPlayout(std::int16_t* destination, std::uint32_t frames,
                                                std::uint32_t channels, std::uint32_t) {
    std::lock_guard lock(mutex_);
    if (playoutStatus_ != 0) return playoutStatus_;
    const std::size_t take = std::min<std::size_t>(std::size_t{frames} * channels, playout_.size());
    std::copy_n(playout_.begin(), take, destination);  // the rest stays silent
    playout_.erase(playout_.begin(), playout_.begin() + static_cast<std::ptrdiff_t>(take));
    return 0;
}

}  // namespace kx
