// The shared page is written by another process: whatever its bytes and whatever the cycle
// size, the read rule stays inside its buffers and hands out only samples in [-1, 1], and the
// writer's pacing stays within the ring.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/KXAudioDriver/Sources/LoopbackRing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kx;
    static auto ring = std::make_unique<LoopbackRingShared>();
    if (size < 12) return 0;
    std::uint32_t cycle = 0;
    std::memcpy(&cycle, data, 4);
    cycle %= 3 * loopbackRingFrames;
    std::uint64_t streamStart = 0;
    std::memcpy(&streamStart, data + 4, 8);
    data += 12;
    size -= 12;

    initLoopbackRing(*ring);
    const std::size_t headerPart = std::min(size, std::size_t{loopbackRingHeaderBytes});
    std::memcpy(static_cast<void*>(ring.get()), data, headerPart);
    // The rest of the input becomes samples (any bit patterns, NaN and infinities included).
    const std::size_t sampleBytes =
        std::min(size - headerPart, sizeof(float) * 2 * std::size_t{loopbackRingFrames});
    std::memcpy(static_cast<void*>(&ring->samples[0]), data + headerPart, sampleBytes);

    LoopbackRingControl control;
    control.streamStart.store(streamStart);
    control.epoch.store(1);
    LoopbackReaderState state;
    std::vector<float> out(2 * std::size_t{cycle});
    for (int round = 0; round < 3; ++round) {
        const auto taken = loopbackRingRead(*ring, control, state, out.data(), cycle);
        if (taken > cycle) std::abort();
        for (const float sample : out)
            if (!(sample >= -1.0f && sample <= 1.0f)) std::abort();
        if (loopbackRingFramesToWrite(*ring) > loopbackRingFrames) std::abort();
    }
    (void)loopbackRingHeaderMatches(ring->header);
    return 0;
}
