#include "KXMedia/KXCustomAudioDevice.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace kx {
namespace {

// Stands in for the library: refuses (and counts) any call that is not exactly 10 ms, which is
// where the library itself aborts.
class StrictTransport final : public AudioDeviceTransport {
  public:
    std::int32_t deliverRecorded(const std::int16_t* samples, std::uint32_t frames,
                                 std::uint32_t channels, std::uint32_t rate) override {
        if (frames * 100 != rate) ++wrongSize;
        for (std::uint32_t i = 0; i < frames * channels; ++i) delivered.push_back(samples[i]);
        return 0;
    }
    std::int32_t pullPlayout(std::int16_t* destination, std::uint32_t frames,
                             std::uint32_t channels, std::uint32_t rate) override {
        if (frames * 100 != rate) ++wrongSize;
        ++pulls;
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
                destination[f * channels + c] = static_cast<std::int16_t>((next + f) % 30000);
        next += frames;
        return status;
    }
    int wrongSize = 0;
    int pulls = 0;
    std::uint64_t next = 0;  // frame number of the next played frame
    std::int32_t status = 0;
    std::vector<std::int16_t> delivered;
};

struct DeviceFixture {
    explicit DeviceFixture(double rate, std::int64_t in = 2, std::int64_t out = 2)
        : device(rate, in, out, [this] { return nowMs.load(); }) {
        device.initialize(&transport);
        device.initializePlayout();
        device.startPlayout();
        device.initializeRecording();
        device.startRecording();
    }
    std::atomic<std::int64_t> nowMs{1000};
    StrictTransport transport;
    KXCustomAudioDevice device;
};

TEST(KXCustomAudioDevice, SampleRatesOutsideWholeHundredsWithinRangeBecome48k) {
    const struct {
        double in;
        std::uint32_t out;
    } cases[] = {{48000, 48000}, {44100, 44100},   {8000, 8000},  {192000, 192000}, {22050, 48000},
                 {50, 48000},    {0, 48000},       {-1, 48000},   {192100, 48000},  {7900, 48000},
                 {NAN, 48000},   {44100.5, 48000}, {16000, 16000}};
    for (const auto& c : cases) {
        KXCustomAudioDevice device(c.in, 2, 2, [] { return 0; });
        EXPECT_EQ(device.sampleRate(), c.out) << c.in;
        EXPECT_EQ(device.chunkFrames(), c.out / 100) << c.in;
    }
}

TEST(KXCustomAudioDevice, AnyPullSizeReachesTheEngineOnlyInTenMillisecondPieces) {
    for (double rate : {48000.0, 44100.0}) {
        DeviceFixture f(rate);
        std::uint64_t expected = 0;
        for (std::uint32_t frames : {256u, 441u, 1024u, 5000u, 1u, 479u, 480u}) {
            std::vector<std::int16_t> out(frames * 2);
            ASSERT_TRUE(f.device.pullPlayoutInt16Samples(out.data(), frames, 2));
            // Continuous: the remainder of one pull is served first on the next.
            for (std::uint32_t i = 0; i < frames; ++i, ++expected)
                ASSERT_EQ(out[i * 2], static_cast<std::int16_t>(expected % 30000)) << frames;
            std::vector<float> floats(frames);
            ASSERT_TRUE(f.device.pullPlayoutInterleavedFloat32Samples(floats.data(), frames, 1, 1));
            expected += frames;
        }
        EXPECT_EQ(f.transport.wrongSize, 0);
    }
}

TEST(KXCustomAudioDevice, PushesOfAnySizeDeliverWholeChunks) {
    for (double rate : {48000.0, 44100.0}) {
        DeviceFixture f(rate, 2, 2);
        std::vector<std::int16_t> mono(7000);
        for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<std::int16_t>(i);
        std::size_t pushed = 0;
        for (std::int32_t frames : {1, 256, 441, 1000, 4097, 5}) {
            f.device.enqueueRecordedInt16Samples(mono.data() + pushed, frames, 1);
            pushed += frames;
        }
        EXPECT_EQ(f.transport.wrongSize, 0);
        const std::size_t chunk = f.device.chunkFrames();
        EXPECT_EQ(f.transport.delivered.size(), pushed / chunk * chunk * 2);
        EXPECT_EQ(f.transport.delivered[2 * 300 + 1], 300);  // mono into both sides, in order
    }
}

TEST(KXCustomAudioDevice, StopClearsThePlayoutRemainder) {
    DeviceFixture f(48000);
    std::vector<std::int16_t> out(100 * 2);
    ASSERT_TRUE(f.device.pullPlayoutInt16Samples(out.data(), 100, 2));  // 380 frames kept
    f.device.stopPlayout();
    f.device.startPlayout();
    ASSERT_TRUE(f.device.pullPlayoutInt16Samples(out.data(), 100, 2));
    EXPECT_EQ(out[0], 480);  // a fresh piece, not the stale rest of the first
    EXPECT_EQ(f.transport.pulls, 2);
}

TEST(KXCustomAudioDevice, UnpulledPlayoutIsDrainedAfterFortyMilliseconds) {
    DeviceFixture f(48000);
    std::vector<std::int16_t> out(480 * 2);
    ASSERT_TRUE(f.device.pullPlayoutInt16Samples(out.data(), 480, 2));
    f.nowMs += 40;
    EXPECT_FALSE(f.device.discardIfUnpulled());  // not more than 40 ms yet
    f.nowMs += 1;
    EXPECT_TRUE(f.device.discardIfUnpulled());
    EXPECT_TRUE(f.device.discardIfUnpulled());
    EXPECT_EQ(f.device.discardedFrameCount(), 960u);
    ASSERT_TRUE(f.device.pullPlayoutInt16Samples(out.data(), 480, 2));  // the consumer is back
    EXPECT_EQ(out[0], 3 * 480);
    EXPECT_FALSE(f.device.discardIfUnpulled());
    f.device.stopPlayout();
    f.nowMs += 1000;
    EXPECT_FALSE(f.device.discardIfUnpulled());  // not playing
}

// Over any span the discards keep pace with the wall clock: one per 10 ms, late wake-ups
// included, so a 5 s pause leaves no backlog in the jitter buffer.
TEST(DiscardPacer, TicksStayOnTheTenMillisecondGrid) {
    struct Wake {
        std::int64_t atMs;
        std::int64_t due;
        std::int64_t nextMs;
    };
    const Wake wakes[] = {
        {1000, 1, 1010},                    // the first tick at once
        {1005, 0, 1010},                    // early
        {1011, 1, 1020},                    // late by 1 ms: the grid stays
        {1020, 1, 1030}, {1059, 3, 1060},   // woke 29 ms late: 1030, 1040 and 1050 are caught up
        {1060, 1, 1070}, {2000, 50, 2010},  // a stall beyond 50 periods restarts the grid
    };
    DiscardPacer pacer{1000};
    for (const Wake& wake : wakes) {
        SCOPED_TRACE(wake.atMs);
        EXPECT_EQ(pacer.due(wake.atMs), wake.due);
        EXPECT_EQ(pacer.nextMs, wake.nextMs);
    }
    // A wake-up 1 ms late every period still yields one tick per 10 ms.
    DiscardPacer drifting{0};
    std::int64_t ticks = 0;
    for (std::int64_t now = 0; now < 5000; now = drifting.nextMs + 1) ticks += drifting.due(now);
    EXPECT_EQ(ticks, 500);
}

TEST(KXCustomAudioDevice, FailedPieceSilencesTheRestAndNotPlayingGivesSilence) {
    DeviceFixture f(48000);
    f.transport.status = -1;
    std::vector<float> out(5000 * 2, 1.0f);
    EXPECT_FALSE(f.device.pullPlayoutInterleavedFloat32Samples(out.data(), 5000, 2, 1));
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(f.device.lastPlayoutStatus(), -1);
    f.device.shutdown();
    std::fill(out.begin(), out.end(), 1.0f);
    EXPECT_FALSE(f.device.pullPlayoutDeinterleavedFloat32Left(out.data(), nullptr, 100, 1));
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_FALSE(f.device.pullPlayoutInt16Samples(nullptr, 10, 2));
}

}  // namespace
}  // namespace kx
