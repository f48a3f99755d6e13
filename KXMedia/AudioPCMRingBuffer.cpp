#include "KXMedia/AudioPCMRingBuffer.hpp"

#include <algorithm>
#include <stdexcept>

namespace kx {

namespace {
constexpr std::int64_t minimumFrames = 1024;
constexpr std::int64_t largestCapacity = std::int64_t{1} << 26;
constexpr std::int64_t fadeFrames = 64;

std::int64_t checkedCapacity(std::int64_t capacityFrames, std::int64_t channels) {
    const std::int64_t frames = std::max(capacityFrames, minimumFrames);
    if (frames > largestCapacity / channels)
        throw std::length_error("AudioPCMRingBuffer: capacity too large");
    return frames * channels;
}
}  // namespace

AudioPCMRingBuffer::AudioPCMRingBuffer(std::int64_t capacityFrames, std::int64_t channelCount,
                                       std::int64_t prebufferFrames, std::int64_t maxBufferedFrames)
    : channelCount_(channelCount >= 2 ? std::min<std::int64_t>(channelCount, 1024) : 1),
      capacitySamples_(checkedCapacity(capacityFrames, channelCount_)),
      prebufferSamples_(
          std::min(std::clamp<std::int64_t>(prebufferFrames, 0, largestCapacity) * channelCount_,
                   capacitySamples_ / 2)),
      maxBufferedSamples_([&] {
          const std::int64_t frames = capacitySamples_ / channelCount_;
          const std::int64_t limit =
              maxBufferedFrames > 0 && maxBufferedFrames < frames ? maxBufferedFrames : frames;
          return std::max(prebufferSamples_ + 480 * channelCount_, limit * channelCount_);
      }()),
      trimTargetSamples_(
          std::max(prebufferSamples_, std::min(1920 * channelCount_, maxBufferedSamples_ / 2))),
      storage_(static_cast<std::size_t>(capacitySamples_), 0.0f),
      isPrimed_(prebufferSamples_ == 0) {}

void AudioPCMRingBuffer::reset() {
    std::lock_guard lock(mutex_);
    readIndex_ = writeIndex_ = availableSamples_ = 0;
    isPrimed_ = prebufferSamples_ == 0;
    needsFadeIn_ = false;
}

std::int64_t AudioPCMRingBuffer::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return availableSamples_;
}

bool AudioPCMRingBuffer::isPrimed() const {
    std::lock_guard lock(mutex_);
    return isPrimed_;
}

void AudioPCMRingBuffer::dropLocked(std::int64_t samples) {
    readIndex_ = (readIndex_ + samples) % capacitySamples_;
    availableSamples_ -= samples;
}

void AudioPCMRingBuffer::makeRoomLocked(std::int64_t incoming) {
    if (availableSamples_ + incoming > maxBufferedSamples_) {
        const std::int64_t keep =
            incoming > maxBufferedSamples_
                ? 0
                : std::min(maxBufferedSamples_ - incoming, trimTargetSamples_);
        const std::int64_t drop = (availableSamples_ - keep) / channelCount_ * channelCount_;
        if (drop > 0) dropLocked(drop);
    }
    const std::int64_t excess = availableSamples_ + incoming - capacitySamples_;
    if (excess > 0) {
        const std::int64_t frames = (excess + channelCount_ - 1) / channelCount_;
        dropLocked(std::min(frames * channelCount_, availableSamples_));
    }
}

template <class Sample, class ToFloat>
void AudioPCMRingBuffer::write(const Sample* samples, std::int64_t count, ToFloat toFloat) {
    if (!samples) return;
    const std::int64_t whole = count / channelCount_ * channelCount_;
    if (whole < 1) return;
    std::lock_guard lock(mutex_);
    const std::int64_t n = std::min(capacitySamples_, whole);
    const Sample* newest = samples + (whole - n);
    makeRoomLocked(n);
    for (std::int64_t i = 0; i < n; ++i) {
        storage_[static_cast<std::size_t>(writeIndex_)] = toFloat(newest[i]);
        writeIndex_ = (writeIndex_ + 1) % capacitySamples_;
    }
    availableSamples_ += n;
}

void AudioPCMRingBuffer::writeInt16(const std::int16_t* samples, std::int64_t count) {
    write(samples, count, [](std::int16_t s) { return s / 32768.0f; });
}

void AudioPCMRingBuffer::writeFloat32(const float* samples, std::int64_t count) {
    write(samples, count, [](float s) { return s; });
}

bool AudioPCMRingBuffer::primedForReadLocked() {
    if (isPrimed_) return true;
    if (availableSamples_ < prebufferSamples_) return false;
    isPrimed_ = true;
    needsFadeIn_ = prebufferSamples_ > 0;
    return true;
}

std::int64_t AudioPCMRingBuffer::readInterleaved(float* destination, std::int64_t count,
                                                 float gain) {
    if (count < 1 || !destination) return 0;
    std::lock_guard lock(mutex_);
    if (!primedForReadLocked()) {
        std::fill(destination, destination + count, 0.0f);
        return 0;
    }
    const std::int64_t wholeAvailable = availableSamples_ / channelCount_ * channelCount_;
    const std::int64_t r = std::min(wholeAvailable, count);
    for (std::int64_t i = 0; i < r; ++i) {
        destination[i] = storage_[static_cast<std::size_t>(readIndex_)] * gain;
        readIndex_ = (readIndex_ + 1) % capacitySamples_;
    }
    availableSamples_ -= r;
    const std::int64_t framesRead = r / channelCount_;
    const std::int64_t m = std::min(framesRead, fadeFrames);
    if (r > 0 && needsFadeIn_) {
        for (std::int64_t j = 0; j < m; ++j)
            for (std::int64_t c = 0; c < channelCount_; ++c)
                destination[j * channelCount_ + c] *= static_cast<float>(j) / static_cast<float>(m);
        needsFadeIn_ = false;
    }
    if (wholeAvailable < count) {
        if (r > 0 && prebufferSamples_ > 0) {
            const std::int64_t first = framesRead - m;
            for (std::int64_t j = 0; j < m; ++j)
                for (std::int64_t c = 0; c < channelCount_; ++c)
                    destination[(first + j) * channelCount_ + c] *=
                        static_cast<float>(m - 1 - j) / static_cast<float>(m);
        }
        std::fill(destination + r, destination + count, 0.0f);
        if (prebufferSamples_ > 0) isPrimed_ = false;
    }
    return r;
}

std::int64_t AudioPCMRingBuffer::readDeinterleaved(float* left, float* right,
                                                   std::int64_t frameCount, float gain) {
    if (frameCount < 1 || !left || !right) return 0;
    std::lock_guard lock(mutex_);
    if (!primedForReadLocked()) {
        std::fill(left, left + frameCount, 0.0f);
        std::fill(right, right + frameCount, 0.0f);
        return 0;
    }
    const std::int64_t framesAvailable = availableSamples_ / channelCount_;
    const std::int64_t r = std::min(framesAvailable, frameCount);
    for (std::int64_t i = 0; i < r; ++i) {
        const auto at = [&](std::int64_t channel) {
            return storage_[static_cast<std::size_t>((readIndex_ + channel) % capacitySamples_)];
        };
        left[i] = at(0) * gain;
        right[i] = (channelCount_ >= 2 ? at(1) : at(0)) * gain;
        readIndex_ = (readIndex_ + channelCount_) % capacitySamples_;
    }
    availableSamples_ -= r * channelCount_;
    const std::int64_t m = std::min(r, fadeFrames);
    if (r > 0 && needsFadeIn_) {
        for (std::int64_t j = 0; j < m; ++j) {
            const float k = static_cast<float>(j) / static_cast<float>(m);
            left[j] *= k;
            right[j] *= k;
        }
        needsFadeIn_ = false;
    }
    if (framesAvailable < frameCount) {
        if (r > 0 && prebufferSamples_ > 0)
            for (std::int64_t j = 0; j < m; ++j) {
                const float k = static_cast<float>(m - 1 - j) / static_cast<float>(m);
                left[r - m + j] *= k;
                right[r - m + j] *= k;
            }
        std::fill(left + r, left + frameCount, 0.0f);
        std::fill(right + r, right + frameCount, 0.0f);
        if (prebufferSamples_ > 0) isPrimed_ = false;
    }
    return r;
}

}  // namespace kx
