#include "KXMedia/FakeCustomAudioDevice.hpp"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {
std::int64_t channelsOrTwo(std::int64_t channels) {
    return channels == 1 || channels == 2 ? channels : 2;
}

std::int16_t floatToInt16(float sample) {
    if (std::isnan(sample)) return 0;
    const float clamped = std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(std::nearbyint(clamped * 32767.0f));  // half to even
}
}  // namespace

FakeCustomAudioDevice::FakeCustomAudioDevice(double sampleRate, std::int64_t inputChannels,
                                             std::int64_t outputChannels)
    : sampleRate_(sampleRate > 0 ? sampleRate : 48000),
      inputChannels_(channelsOrTwo(inputChannels)),
      outputChannels_(channelsOrTwo(outputChannels)),
      chunkFrames_([this] {
          const auto frames = static_cast<std::uint32_t>(std::llround(sampleRate_ * 0.01));
          return frames == 0 ? 480u : frames;
      }()),
      scratch_(4096 * static_cast<std::size_t>(outputChannels_)) {}

void FakeCustomAudioDevice::enqueueRecordedInt16Samples(const std::int16_t* samples,
                                                        std::int32_t frameCount,
                                                        std::int32_t channelCount) {
    if (!samples || frameCount <= 0 || channelCount <= 0) return;
    std::lock_guard lock(mutex_);
    if (!recording_ || shutDown_) return;
    for (std::int32_t f = 0; f < frameCount; ++f) {
        const std::int16_t* frame = samples + static_cast<std::size_t>(f) * channelCount;
        if (channelCount == inputChannels_) {
            partial_.insert(partial_.end(), frame, frame + channelCount);
        } else if (channelCount == 1) {  // into two channels
            partial_.insert(partial_.end(), {frame[0], frame[0]});
        } else if (inputChannels_ == 1) {
            partial_.push_back(static_cast<std::int16_t>((frame[0] + frame[1]) / 2));
        } else {
            partial_.insert(partial_.end(), {frame[0], frame[1]});
        }
        if (partial_.size() == chunkFrames_ * static_cast<std::size_t>(inputChannels_)) {
            lastDeliverStatus_ = deliverStatus_;
            if (deliverStatus_ == 0) {
                delivered_.insert(delivered_.end(), partial_.begin(), partial_.end());
                deliveredFrames_ += chunkFrames_;
            }
            partial_.clear();
        }
    }
}

void FakeCustomAudioDevice::enqueueRecordedFloat32Samples(const float* samples,
                                                          std::int32_t frameCount,
                                                          std::int32_t channelCount) {
    if (!samples || frameCount <= 0 || channelCount <= 0) return;
    std::vector<std::int16_t> converted(static_cast<std::size_t>(frameCount) * channelCount);
    std::transform(samples, samples + converted.size(), converted.begin(), floatToInt16);
    enqueueRecordedInt16Samples(converted.data(), frameCount, channelCount);
}

void FakeCustomAudioDevice::clearRecordedQueue() {
    std::lock_guard lock(mutex_);
    partial_.clear();
}

bool FakeCustomAudioDevice::pullPiece(std::int16_t* destination, std::uint32_t frames,
                                      bool attempt) {
    const std::size_t samples = frames * static_cast<std::size_t>(outputChannels_);
    std::fill(destination, destination + samples, std::int16_t{0});
    if (!attempt || !playing_ || shutDown_) return false;
    lastPlayoutStatus_ = playoutStatus_;
    if (playoutStatus_ != 0) return false;
    const std::size_t take = std::min(samples, playout_.size());
    std::copy_n(playout_.begin(), take, destination);
    playout_.erase(playout_.begin(), playout_.begin() + static_cast<std::ptrdiff_t>(take));
    playoutFrames_ += frames;
    return true;
}

bool FakeCustomAudioDevice::pullPlayoutInt16Samples(std::int16_t* destination,
                                                    std::uint32_t frameCount,
                                                    std::uint32_t channelCount) {
    if (!destination || frameCount == 0 || channelCount == 0) return false;
    std::lock_guard lock(mutex_);
    bool filled = true;
    for (std::uint32_t done = 0; done < frameCount;) {
        const std::uint32_t n = std::min<std::uint32_t>(frameCount - done, 4096);
        filled = pullPiece(scratch_.data(), n, filled);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::int16_t l = scratch_[i * outputChannels_];
            const std::int16_t r = outputChannels_ >= 2 ? scratch_[i * outputChannels_ + 1] : l;
            std::int16_t* out = destination + static_cast<std::size_t>(done + i) * channelCount;
            if (channelCount == 1) {
                out[0] = static_cast<std::int16_t>((l + r) / 2);
            } else {
                std::fill(out, out + channelCount, std::int16_t{0});
                out[0] = l, out[1] = r;
            }
        }
        done += n;
    }
    return filled;
}

bool FakeCustomAudioDevice::pullPlayoutInterleavedFloat32Samples(float* destination,
                                                                 std::uint32_t frameCount,
                                                                 std::uint32_t channelCount,
                                                                 float gain) {
    if (!destination || frameCount == 0 || channelCount == 0) return false;
    std::lock_guard lock(mutex_);
    const float k = gain * (1.0f / 32768.0f);
    bool filled = true;
    for (std::uint32_t done = 0; done < frameCount;) {
        const std::uint32_t n = std::min<std::uint32_t>(frameCount - done, 4096);
        filled = pullPiece(scratch_.data(), n, filled);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float l = scratch_[i * outputChannels_] * k;
            const float r = outputChannels_ >= 2 ? scratch_[i * outputChannels_ + 1] * k : l;
            float* out = destination + static_cast<std::size_t>(done + i) * channelCount;
            if (channelCount == 1) {
                out[0] = (l + r) * 0.5f;
            } else {
                std::fill(out, out + channelCount, 0.0f);
                out[0] = l, out[1] = r;
            }
        }
        done += n;
    }
    return filled;
}

bool FakeCustomAudioDevice::pullPlayoutDeinterleavedFloat32Left(float* left, float* right,
                                                                std::uint32_t frameCount,
                                                                float gain) {
    if (!left || frameCount == 0) return false;
    std::lock_guard lock(mutex_);
    const float k = gain * (1.0f / 32768.0f);
    bool filled = true;
    for (std::uint32_t done = 0; done < frameCount;) {
        const std::uint32_t n = std::min<std::uint32_t>(frameCount - done, 4096);
        filled = pullPiece(scratch_.data(), n, filled);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float a = scratch_[i * outputChannels_] * k;
            const float b = outputChannels_ == 2 ? scratch_[i * outputChannels_ + 1] * k : a;
            left[done + i] = outputChannels_ == 2 && !right ? (a + b) * 0.5f : a;
            if (right) right[done + i] = b;
        }
        done += n;
    }
    return filled;
}

std::uint64_t FakeCustomAudioDevice::deliveredFrameCount() const {
    std::lock_guard lock(mutex_);
    return deliveredFrames_;
}
std::uint64_t FakeCustomAudioDevice::playoutFrameCount() const {
    std::lock_guard lock(mutex_);
    return playoutFrames_;
}
std::int32_t FakeCustomAudioDevice::lastDeliverStatus() const {
    std::lock_guard lock(mutex_);
    return lastDeliverStatus_;
}
std::int32_t FakeCustomAudioDevice::lastPlayoutStatus() const {
    std::lock_guard lock(mutex_);
    return lastPlayoutStatus_;
}

void FakeCustomAudioDevice::shutdown() {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    partial_.clear();
}

void FakeCustomAudioDevice::setRecording(bool recording) {
    std::lock_guard lock(mutex_);
    recording_ = recording;
    partial_.clear();
}
void FakeCustomAudioDevice::setPlaying(bool playing) {
    std::lock_guard lock(mutex_);
    playing_ = playing;
}
bool FakeCustomAudioDevice::isShutDown() const {
    std::lock_guard lock(mutex_);
    return shutDown_;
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
std::uint32_t FakeCustomAudioDevice::pendingFrames() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(partial_.size() / static_cast<std::size_t>(inputChannels_));
}

}  // namespace kx
