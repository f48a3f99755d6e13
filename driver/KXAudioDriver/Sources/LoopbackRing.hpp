#pragma once
// The loopback ring between the host (the one writer) and the sound-server module that
// publishes the virtual microphone (the one reader). The module creates the ring as a sealed
// shared-memory file and hands it to one writer at a time; the host writes the viewer's
// microphone into it and the module's real-time cycle reads it out.
//
// Rules that keep a misbehaving peer from hurting the other side:
// - Each position has one writer. `writeFrame` is the writer's; the reader's position lives in
//   the reader's own memory and is only published, for the writer's pacing, as advice.
// - Counters are 64-bit and compared by signed difference, so they stay right across 2^64 and
//   a reader that finds itself ahead of the writer resynchronises instead of waiting for ages.
// - Nothing in the shared page is trusted: every index is masked with the reader's own
//   capacity, and samples are cleaned (NaN to 0, everything clamped to [-1, 1]).
// - Resets never touch the shared samples: the module's control side bumps an epoch, and the
//   reader resynchronises at its next cycle.
//
// Both rules are plain functions without locks, allocation or system calls, so the module
// can call the read rule on the sound server's real-time thread.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kx {

inline constexpr std::uint32_t loopbackRingMagic = 0x4B58524Eu;  // "KXRN"
inline constexpr std::uint32_t loopbackRingVersion = 1;
inline constexpr std::uint32_t loopbackRingSampleRate = 48000;
inline constexpr std::uint32_t loopbackRingChannels = 2;
inline constexpr std::uint32_t loopbackRingFrames = 16384;  // a power of two: indices are masked
inline constexpr std::uint64_t loopbackRingMask = loopbackRingFrames - 1;
// The reader keeps at most this many of its cycles pending; the writer tops up to it.
inline constexpr std::uint32_t loopbackRingTargetCycles = 2;
// The writer's assumption about the reader's cycle until the reader has run once.
inline constexpr std::uint32_t loopbackRingDefaultCycle = 256;
inline constexpr std::uint32_t loopbackRingMinCycle = 32;
inline constexpr std::uint32_t loopbackRingMaxCycle = loopbackRingFrames / 4;

inline constexpr std::size_t loopbackCacheLine = 64;

// The fixed part at the start of the shared page; written once by the module before the ring
// is handed out.
struct LoopbackRingHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t sampleRate;
    std::uint32_t channels;
    std::uint32_t capacityFrames;
    std::uint32_t headerBytes;  // offset of the samples from the start of the page
};

// The shared page. The three counters sit on cache lines of their own so that the writer's
// stores and the reader's advice do not slow each other down.
struct LoopbackRingShared {
    alignas(loopbackCacheLine) LoopbackRingHeader header;
    alignas(loopbackCacheLine) std::atomic<std::uint64_t> writeFrame;   // the writer's alone
    alignas(loopbackCacheLine) std::atomic<std::uint64_t> readFrame;    // advice from the reader
    alignas(loopbackCacheLine) std::atomic<std::uint64_t> cycleFrames;  // advice: last cycle size
    // Frame k of the stream at index k & mask; atomics so that a racing writer can only tear a
    // sample into another valid float, never into undefined behaviour.
    alignas(
        loopbackCacheLine) std::atomic<float> samples[loopbackRingFrames * loopbackRingChannels];
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(sizeof(std::atomic<float>) == sizeof(float));

inline constexpr std::size_t loopbackRingBytes = sizeof(LoopbackRingShared);
inline constexpr std::uint32_t loopbackRingHeaderBytes = offsetof(LoopbackRingShared, samples);

// Fills in a freshly created (zeroed) page.
inline void initLoopbackRing(LoopbackRingShared& ring) {
    ring.header =
        LoopbackRingHeader{loopbackRingMagic,    loopbackRingVersion, loopbackRingSampleRate,
                           loopbackRingChannels, loopbackRingFrames,  loopbackRingHeaderBytes};
    ring.writeFrame.store(0, std::memory_order_relaxed);
    ring.readFrame.store(0, std::memory_order_relaxed);
    ring.cycleFrames.store(0, std::memory_order_relaxed);
    for (auto& sample : ring.samples) sample.store(0.0f, std::memory_order_relaxed);
}

// True when the page was laid out by a module of this very ring version.
inline bool loopbackRingHeaderMatches(const LoopbackRingHeader& header) {
    return header.magic == loopbackRingMagic && header.version == loopbackRingVersion &&
           header.sampleRate == loopbackRingSampleRate && header.channels == loopbackRingChannels &&
           header.capacityFrames == loopbackRingFrames &&
           header.headerBytes == loopbackRingHeaderBytes;
}

// How many frames the ring should hold for a reader with this cycle size.
inline std::uint32_t loopbackRingFillTarget(std::uint64_t cycleFrames) {
    if (cycleFrames == 0) cycleFrames = loopbackRingDefaultCycle;
    const auto cycle =
        std::clamp<std::uint64_t>(cycleFrames, loopbackRingMinCycle, loopbackRingMaxCycle);
    return static_cast<std::uint32_t>(cycle * loopbackRingTargetCycles);
}

inline float cleanLoopbackSample(float x) {
    if (std::isnan(x)) return 0.0f;
    return std::clamp(x, -1.0f, 1.0f);
}

// ---- Control: which writer's stream the reader follows -------------------------------------

// Kept in the module's own memory. `epoch` is odd while a writer holds the ring; every change
// the reader must follow (a writer's start or end, a restart of the reader) bumps it. One
// control thread changes it; the reader only loads it.
struct LoopbackRingControl {
    std::atomic<std::uint64_t> epoch{0};
    std::atomic<std::uint64_t> streamStart{0};  // writeFrame when the current writer began

    bool writerActive() const { return (epoch.load(std::memory_order_acquire) & 1) != 0; }

    // A writer takes the ring; false while another one holds it.
    bool beginWriter(const LoopbackRingShared& ring) {
        const auto e = epoch.load(std::memory_order_relaxed);
        if (e & 1) return false;
        streamStart.store(ring.writeFrame.load(std::memory_order_acquire),
                          std::memory_order_relaxed);
        epoch.store(e + 1, std::memory_order_release);
        return true;
    }
    // The writer's turn has ended (its connection closed).
    void endWriter() {
        const auto e = epoch.load(std::memory_order_relaxed);
        if (e & 1) epoch.store(e + 1, std::memory_order_release);
    }
    // The reader (re)starts: it skips what piled up while it was not reading.
    void restartReader() {
        epoch.store(epoch.load(std::memory_order_relaxed) + 2, std::memory_order_release);
    }
};

// The reader's private state; never in the shared page.
struct LoopbackReaderState {
    std::uint64_t seenEpoch = 0;
    std::uint64_t position = 0;
};

// ---- The write rule ------------------------------------------------------------------------

// Appends frames (interleaved stereo) and publishes them. A write of more than the capacity
// keeps its newest frames. Only the writer calls it.
inline void loopbackRingWrite(LoopbackRingShared& ring, const float* interleaved,
                              std::uint32_t frames) {
    const auto w = ring.writeFrame.load(std::memory_order_relaxed);
    const std::uint32_t skipped = frames > loopbackRingFrames ? frames - loopbackRingFrames : 0;
    for (std::uint32_t i = skipped; i < frames; ++i) {
        const auto at = ((w + i) & loopbackRingMask) * loopbackRingChannels;
        ring.samples[at].store(interleaved[2 * std::size_t{i}], std::memory_order_relaxed);
        ring.samples[at + 1].store(interleaved[2 * std::size_t{i} + 1], std::memory_order_relaxed);
    }
    ring.writeFrame.store(w + frames, std::memory_order_release);
}

// How many frames the writer should append now to top the ring up to the reader's fill
// target, going by the reader's advice. Advice that makes no sense counts as an empty ring.
inline std::uint32_t loopbackRingFramesToWrite(const LoopbackRingShared& ring) {
    const auto w = ring.writeFrame.load(std::memory_order_relaxed);
    const auto r = ring.readFrame.load(std::memory_order_acquire);
    const auto target = loopbackRingFillTarget(ring.cycleFrames.load(std::memory_order_relaxed));
    auto fill = static_cast<std::int64_t>(w - r);
    if (fill < 0 || fill > std::int64_t{loopbackRingFrames}) fill = 0;
    return fill >= target ? 0 : static_cast<std::uint32_t>(target - fill);
}

// ---- The read rule -------------------------------------------------------------------------

// Fills `frames` interleaved stereo frames: the pending frames of the current writer's
// stream, cleaned, then silence. Returns the number of frames taken from the ring.
inline std::uint32_t loopbackRingRead(LoopbackRingShared& ring, const LoopbackRingControl& control,
                                      LoopbackReaderState& state, float* out,
                                      std::uint32_t frames) {
    if (!out || frames == 0) return 0;
    const auto epoch = control.epoch.load(std::memory_order_acquire);
    if (epoch != state.seenEpoch) {
        state.seenEpoch = epoch;
        state.position = control.streamStart.load(std::memory_order_relaxed);
    }
    std::uint32_t taken = 0;
    if (epoch & 1) {
        const auto w = ring.writeFrame.load(std::memory_order_acquire);
        const std::uint64_t keep = loopbackRingFillTarget(frames);
        auto backlog = static_cast<std::int64_t>(w - state.position);
        if (backlog < 0) {
            // Ahead of the writer: its counter went back. Follow it from where it is now.
            state.position = w;
            backlog = 0;
        } else if (backlog > std::int64_t(keep)) {
            // More than the writer's fill target is pending: what piled up before the reader
            // started, or an overrun. It would stay as delay: keep only the newest frames.
            state.position = w - keep;
            backlog = static_cast<std::int64_t>(keep);
        }
        taken = static_cast<std::uint32_t>(std::min<std::int64_t>(backlog, frames));
        for (std::uint32_t i = 0; i < taken; ++i) {
            const auto at = ((state.position + i) & loopbackRingMask) * loopbackRingChannels;
            out[2 * std::size_t{i}] =
                cleanLoopbackSample(ring.samples[at].load(std::memory_order_relaxed));
            out[2 * std::size_t{i} + 1] =
                cleanLoopbackSample(ring.samples[at + 1].load(std::memory_order_relaxed));
        }
        // A writer that ran past the ring meanwhile has overwritten the oldest frames copied:
        // they would be newer sound out of place, so they become silence.
        const auto after = ring.writeFrame.load(std::memory_order_acquire);
        const auto lapped =
            static_cast<std::int64_t>(after - state.position) - std::int64_t{loopbackRingFrames};
        if (lapped > 0) {
            const auto spoiled = static_cast<std::uint32_t>(std::min<std::int64_t>(lapped, taken));
            std::memset(out, 0, std::size_t{spoiled} * loopbackRingChannels * sizeof(float));
        }
        state.position += taken;
    }
    std::memset(out + std::size_t{taken} * loopbackRingChannels, 0,
                std::size_t{frames - taken} * loopbackRingChannels * sizeof(float));
    ring.readFrame.store(state.position, std::memory_order_release);
    ring.cycleFrames.store(frames, std::memory_order_relaxed);
    return taken;
}

}  // namespace kx
