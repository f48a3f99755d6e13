// The writer, the reader and the control side at full speed on three threads (run under
// ThreadSanitizer too): every frame the reader takes is a clean, consecutive frame of the
// writer's stream, whatever the control side does meanwhile.
#include "driver/KXAudioDriver/Sources/LoopbackRing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace kx {
namespace {

constexpr std::uint32_t valueSpan = 1u << 20;  // frame counters modulo this are exact floats

float counterValue(std::uint64_t counter) {
    return static_cast<float>(counter % valueSpan) / valueSpan;
}
std::uint64_t valueCounter(float value) {
    return static_cast<std::uint64_t>(value * valueSpan);
}

TEST(LoopbackRingStress, ReaderSeesOnlyConsecutiveWriterFrames) {
    auto ring = std::make_unique<LoopbackRingShared>();
    initLoopbackRing(*ring);
    ring->writeFrame.store(std::numeric_limits<std::uint64_t>::max() - 50000);
    LoopbackRingControl control;
    ASSERT_TRUE(control.beginWriter(*ring));
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> framesRead{0};
    std::atomic<int> faults{0};

    std::thread writer([&] {
        std::vector<float> samples(2 * loopbackRingFrames);
        while (!stop.load()) {
            const auto frames = loopbackRingFramesToWrite(*ring);
            const auto w = ring->writeFrame.load(std::memory_order_relaxed);
            for (std::uint32_t i = 0; i < frames; ++i)
                samples[2 * i] = samples[2 * i + 1] = counterValue(w + i);
            loopbackRingWrite(*ring, samples.data(), frames);
            std::this_thread::yield();
        }
    });
    std::thread reader([&] {
        LoopbackReaderState state;
        std::vector<float> out(2 * 1024);
        for (std::uint32_t cycle = 0; !stop.load(); ++cycle) {
            const std::uint32_t frames = 64u << (cycle % 5);
            const auto taken = loopbackRingRead(*ring, control, state, out.data(), frames);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const float left = out[2 * i];
                if (left != out[2 * i + 1] || left < 0.0f || left >= 1.0f) ++faults;
                if (i >= taken && left != 0.0f) ++faults;
                if (i > 0 && i < taken && out[2 * i - 2] != 0.0f &&
                    valueCounter(left) != (valueCounter(out[2 * i - 2]) + 1) % valueSpan)
                    ++faults;
            }
            framesRead += taken;
        }
    });
    std::thread controller([&] {
        for (int round = 0; !stop.load(); ++round) {
            if (round % 3 == 0) {
                control.endWriter();
                control.beginWriter(*ring);
            } else {
                control.restartReader();
            }
            std::this_thread::yield();
        }
    });

    // Two million frames, or what the threads manage in a few seconds under a sanitizer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (framesRead.load() < 2'000'000 && faults.load() == 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    stop = true;
    writer.join();
    reader.join();
    controller.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_GT(framesRead.load(), 0u);
}

}  // namespace
}  // namespace kx
