// The host's per-buffer cost of captured system sound: 10 ms of stereo converted to
// interleaved 48 kHz floats, as the capture's audio queue does every 10 ms. Time per
// iteration is ns per 10 ms of sound.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "KXMedia/AudioSampleConverter.hpp"

namespace {

std::vector<float> tone(std::size_t frames) {
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    return samples;
}

void convert(benchmark::State& state, kx::CapturedAudioBuffer buffer) {
    kx::AudioSampleConverter converter;
    for (auto _ : state) {
        auto out = converter.interleavedStereoFloats(buffer);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * buffer.frameCount);
}

void float48k(benchmark::State& state) {
    convert(state, kx::CapturedAudioBuffer::interleavedFloat32(48000, 2, tone(480)));
}
BENCHMARK(float48k)->Name("AudioSampleConverter/10ms/stereo-float32-48k");

void planar48k(benchmark::State& state) {
    const auto interleaved = tone(480);
    std::vector<float> left(480), right(480);
    for (std::size_t i = 0; i < 480; ++i)
        left[i] = interleaved[2 * i], right[i] = interleaved[2 * i + 1];
    convert(state, kx::CapturedAudioBuffer::planarFloat32(48000, {left, right}));
}
BENCHMARK(planar48k)->Name("AudioSampleConverter/10ms/stereo-planar-float32-48k");

void int16At44k(benchmark::State& state) {
    std::vector<std::int16_t> samples(2 * 441);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(10000 * std::sin(static_cast<double>(i) * 0.01));
    convert(state, kx::CapturedAudioBuffer::interleavedInt16(44100, 2, samples));
}
BENCHMARK(int16At44k)->Name("AudioSampleConverter/10ms/stereo-int16-44.1k-resampled");

}  // namespace
