#include "KXMedia/AudioSampleConverter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kx {

namespace {

bool resamples(double sourceRate, double targetRate) {
    return sourceRate > 1000 && targetRate > 1000 && std::abs(sourceRate - targetRate) > 1;
}

template <class Sample>
Sample sampleAt(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    Sample value;
    std::memcpy(&value, bytes.data() + index * sizeof(Sample), sizeof(Sample));
    return value;
}

// Reads frames as stereo floats; toFloat converts one stored sample.
template <class Sample, class ToFloat>
std::optional<std::vector<float>> readStereo(const CapturedAudioBuffer& buffer, std::size_t frames,
                                             std::size_t channels, ToFloat toFloat) {
    const auto& list = buffer.buffers;
    if (list.empty() || list[0].empty()) return std::nullopt;
    std::vector<float> out(2 * frames);
    if (buffer.interleaved) {
        if (list[0].size() / sizeof(Sample) / channels < frames) return std::nullopt;
        for (std::size_t i = 0; i < frames; ++i) {
            out[2 * i] = toFloat(sampleAt<Sample>(list[0], i * channels));
            out[2 * i + 1] =
                channels >= 2 ? toFloat(sampleAt<Sample>(list[0], i * channels + 1)) : out[2 * i];
        }
        return out;
    }
    // Planes: the left is buffer 0, the right buffer 1 when there is one with data.
    const bool hasRight = list.size() >= 2 && !list[1].empty();
    const auto& left = list[0];
    const auto& right = hasRight ? list[1] : list[0];
    if (left.size() / sizeof(Sample) < frames || right.size() / sizeof(Sample) < frames)
        return std::nullopt;
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = toFloat(sampleAt<Sample>(left, i));
        out[2 * i + 1] = toFloat(sampleAt<Sample>(right, i));
    }
    return out;
}

}  // namespace

std::optional<std::vector<float>> AudioSampleConverter::stereoFloatsAtSourceRate(
    const CapturedAudioBuffer& buffer) {
    if (buffer.frameCount <= 0 || buffer.byteOrder != std::endian::native) return std::nullopt;
    const std::size_t channels = buffer.channelsPerFrame ? buffer.channelsPerFrame : 1;
    const auto frames = static_cast<std::size_t>(buffer.frameCount);
    // Far beyond any capture buffer; keeps frames × channels × size in range.
    if (frames > (std::size_t{1} << 28) || channels > 1024) return std::nullopt;
    if (buffer.sampleType == AudioSampleType::floatingPoint) {
        if (buffer.bitsPerChannel != 32) return std::nullopt;
        return readStereo<float>(buffer, frames, channels, [](float s) { return s; });
    }
    if (buffer.sampleType != AudioSampleType::signedInteger || buffer.bitsPerChannel != 16)
        return std::nullopt;
    return readStereo<std::int16_t>(buffer, frames, channels,
                                    [](std::int16_t s) { return s / 32768.0f; });
}

std::vector<float> AudioSampleConverter::resampleInterleavedStereo(
    const std::vector<float>& samples, double sourceRate, double targetRate) {
    if (!resamples(sourceRate, targetRate) || samples.size() <= 3) return samples;
    const std::size_t frames = samples.size() / 2;
    const auto outFrames = std::max<std::int64_t>(
        1, std::llround(static_cast<double>(frames) * targetRate / sourceRate));
    const double step = sourceRate / targetRate;
    std::vector<float> out(2 * static_cast<std::size_t>(outFrames));
    for (std::int64_t i = 0; i < outFrames; ++i) {
        const double position = step * static_cast<double>(i);
        const std::size_t i0 = std::min(static_cast<std::size_t>(position), frames - 1);
        const std::size_t i1 = std::min(i0 + 1, frames - 1);
        const auto t = static_cast<float>(position - static_cast<double>(i0));
        for (std::size_t c = 0; c < 2; ++c)
            out[2 * i + c] = samples[2 * i1 + c] * t + samples[2 * i0 + c] * (1 - t);
    }
    return out;
}

void AudioSampleConverter::reset() {
    sourceRate_ = 0;
    sourceFramesSeen_ = 0;
    framesEmitted_ = 0;
    lastFrame_.reset();
}

std::optional<std::vector<float>> AudioSampleConverter::interleavedStereoFloats(
    const CapturedAudioBuffer& buffer) {
    auto stereo = stereoFloatsAtSourceRate(buffer);
    if (!stereo) return std::nullopt;
    const double rate = buffer.sampleRate;
    if (!resamples(rate, targetSampleRate)) {
        reset();
        return stereo;
    }
    if (rate != sourceRate_) {
        reset();
        sourceRate_ = rate;
    }
    const std::vector<float>& in = *stereo;
    const std::size_t frames = in.size() / 2;
    const double step = rate / targetSampleRate;
    const std::uint64_t seenAfter = sourceFramesSeen_ + frames;
    // Every output frame whose position lies before the last frame of this buffer: the stream
    // total is ⌈seen × target / source⌉, so each position falls in [−1, frames − 1).
    const auto emitTo = static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(seenAfter) * targetSampleRate / rate - 1e-9));

    // Output frame j lies at source frame j × step − 1 of the whole stream: one frame behind,
    // so that its right neighbour has always arrived. Position −1 of this buffer is the last
    // frame of the previous one.
    std::vector<float> out;
    out.reserve(2 * static_cast<std::size_t>(emitTo - framesEmitted_));
    const auto at = [&](std::int64_t index, std::size_t channel) {
        if (index < 0) {
            if (!lastFrame_) return in[channel];
            return channel == 0 ? lastFrame_->first : lastFrame_->second;
        }
        return in[2 * std::min<std::size_t>(static_cast<std::size_t>(index), frames - 1) + channel];
    };
    for (std::uint64_t j = framesEmitted_; j < emitTo; ++j) {
        const double position =
            static_cast<double>(j) * step - 1.0 - static_cast<double>(sourceFramesSeen_);
        const auto i0 = static_cast<std::int64_t>(std::floor(position));
        const auto t = static_cast<float>(position - static_cast<double>(i0));
        for (std::size_t c = 0; c < 2; ++c) out.push_back(at(i0 + 1, c) * t + at(i0, c) * (1 - t));
    }
    sourceFramesSeen_ = seenAfter;
    framesEmitted_ = emitTo;
    lastFrame_.emplace(in[2 * frames - 2], in[2 * frames - 1]);
    return out;
}

}  // namespace kx
