#include "KXMedia/CapturedAudioBuffer.hpp"

#include <cstring>

namespace kx {

namespace {
template <class Sample>
std::vector<std::uint8_t> bytesOf(const std::vector<Sample>& samples) {
    std::vector<std::uint8_t> bytes(samples.size() * sizeof(Sample));
    if (!bytes.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

template <class Sample>
CapturedAudioBuffer interleavedBuffer(AudioSampleType type, double sampleRate,
                                      std::uint32_t channels, const std::vector<Sample>& samples) {
    CapturedAudioBuffer buffer;
    buffer.sampleType = type;
    buffer.bitsPerChannel = sizeof(Sample) * 8;
    buffer.sampleRate = sampleRate;
    buffer.channelsPerFrame = channels;
    buffer.frameCount = channels ? static_cast<std::int64_t>(samples.size() / channels) : 0;
    buffer.buffers.push_back(bytesOf(samples));
    return buffer;
}
}  // namespace

CapturedAudioBuffer CapturedAudioBuffer::interleavedFloat32(double sampleRate,
                                                            std::uint32_t channels,
                                                            const std::vector<float>& samples) {
    return interleavedBuffer(AudioSampleType::floatingPoint, sampleRate, channels, samples);
}

CapturedAudioBuffer CapturedAudioBuffer::interleavedInt16(
    double sampleRate, std::uint32_t channels, const std::vector<std::int16_t>& samples) {
    return interleavedBuffer(AudioSampleType::signedInteger, sampleRate, channels, samples);
}

CapturedAudioBuffer CapturedAudioBuffer::planarFloat32(
    double sampleRate, const std::vector<std::vector<float>>& planes) {
    CapturedAudioBuffer buffer;
    buffer.sampleRate = sampleRate;
    buffer.channelsPerFrame = static_cast<std::uint32_t>(planes.size());
    buffer.interleaved = false;
    buffer.frameCount = planes.empty() ? 0 : static_cast<std::int64_t>(planes[0].size());
    for (const auto& plane : planes) buffer.buffers.push_back(bytesOf(plane));
    return buffer;
}

}  // namespace kx
