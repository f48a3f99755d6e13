// A writer of the loopback ring in a process of its own: writes a sine tone until it is killed
// (or for the given seconds). Prints "writing" once it holds the ring; exits with 1 when the
// module refused it. Usage: kx-ring-tone-writer <frequency Hz> <amplitude> [seconds]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "KXMedia/Linux/RingAudioOutputBackend.hpp"
#include "KXMedia/SoundDevices.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <frequency> <amplitude> [seconds]\n", argv[0]);
        return 2;
    }
    const double frequency = std::atof(argv[1]);
    const float amplitude = static_cast<float>(std::atof(argv[2]));
    const double seconds = argc > 3 ? std::atof(argv[3]) : 1e9;
    kx::RingAudioOutputBackend backend;
    double phase = 0;
    auto stream = backend.openPlayback(
        std::string(kx::sound::internalOutputDeviceUID),
        [&](float* out, std::uint32_t frames, std::uint32_t channels) {
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float value = amplitude * static_cast<float>(std::sin(phase));
                phase += 2 * std::numbers::pi * frequency / 48000.0;
                for (std::uint32_t c = 0; c < channels; ++c) out[i * channels + c] = value;
            }
        });
    if (!stream) {
        std::puts("refused");
        return 1;
    }
    std::puts("writing");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (stream->isRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return stream->isRunning() ? 0 : 3;
}
