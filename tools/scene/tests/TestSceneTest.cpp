// The test scene's figures: which painted numbers count, latency order statistics, freezes,
// and the matching of heard sound onsets to tone bursts.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "tools/scene/TestScene.hpp"

namespace kx::scene {
namespace {

constexpr std::int64_t ms = 1'000'000;

TEST(TestSceneTest, VideoFiguresCountOnlyTheWindowAndFindFreezes) {
    // Numbers 1..20 painted every 16 ms; 5..16 decoded 10 ms + n ms later, 11 and 12 lost,
    // and a 300 ms stall before 13.
    std::map<std::uint32_t, std::int64_t> painted, decoded;
    for (std::uint32_t n = 1; n <= 20; ++n) painted[n] = n * 16 * ms;
    for (std::uint32_t n = 5; n <= 16; ++n) {
        if (n == 11 || n == 12) continue;
        decoded[n] = painted[n] + (10 + n) * ms + (n >= 13 ? 300 * ms : 0);
    }
    decoded[2] = painted[2] + 1 * ms;  // before the window: not counted

    const auto figures = videoFigures(painted, decoded, 4, 16);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->painted, 13u);         // 4..16
    EXPECT_EQ(figures->delivered, 10u);       // 5..10, 13..16
    EXPECT_DOUBLE_EQ(figures->medianMs, 20);  // sorted: 15..20, 323..326; index 5
    EXPECT_DOUBLE_EQ(figures->p95Ms, 326);
    EXPECT_EQ(figures->freezes, 1);
    EXPECT_GT(figures->longestGapMs, 300);

    EXPECT_FALSE(videoFigures(painted, decoded, 17, 20));  // nothing of that window arrived
}

TEST(TestSceneTest, OnsetsMatchTheLatestToneStartBeforeThem) {
    const std::vector<std::int64_t> starts{1000 * ms, 2000 * ms, 3000 * ms};
    const std::vector<std::int64_t> heard{
        500 * ms,   // before any burst: ignored
        1080 * ms,  // 80 ms after the first
        3150 * ms,  // 150 ms after the third
        5500 * ms,  // 2.5 s after the last: no burst of its own
    };
    EXPECT_EQ(onsetDelaysMs(starts, heard), (std::vector<double>{80, 150}));
    EXPECT_DOUBLE_EQ(median({150, 80, 100}), 100);
    EXPECT_DOUBLE_EQ(median({}), 0);
}

// Which tone bursts count: a burst before the first heard one was played before the sound was
// up, one after the session's last picture after the end; each is named, not counted as lost.
TEST(TestSceneTest, ToneFiguresCountFromTheFirstHeardBurstToTheLastPicture) {
    std::vector<std::int64_t> starts;
    for (int i = 1; i <= 12; ++i) starts.push_back(i * 1000 * ms);
    std::vector<std::int64_t> heard;
    for (int i = 3; i <= 11; ++i)
        if (i != 7) heard.push_back(i * 1000 * ms + 50 * ms);  // 7 lost, 1 and 2 before
    const auto tones = toneFigures(starts, heard, 11500 * ms);
    ASSERT_TRUE(tones);
    EXPECT_EQ(tones->before, 2u);
    EXPECT_EQ(tones->after, 1u);
    EXPECT_EQ(tones->counted, 9u);  // 3..11
    EXPECT_EQ(tones->heard, 8u);
    EXPECT_EQ(audioLine(*tones),
              "audio onset host to viewer: median 50.0 ms (8 tone bursts heard of 9 played from "
              "the first heard one to the last picture; 2 played before the sound was up and 1 "
              "after the end left out)");

    const auto open = toneFigures(starts, heard, std::nullopt);  // no picture: no end
    ASSERT_TRUE(open);
    EXPECT_EQ(open->after, 0u);
    EXPECT_EQ(open->counted, 10u);
    EXPECT_FALSE(toneFigures(starts, {}, 11500 * ms));
}

// The delivered figure names its window, and the viewer's rendered count its whole session.
TEST(TestSceneTest, VideoLinesNameWhatTheyCount) {
    VideoFigures f;
    f.delivered = 543;
    f.painted = 543;
    EXPECT_EQ(deliveredLine(f, 9.05, settledWindow),
              "video delivered: 60.0 fps (543 of 543 painted from 1 s after the first decoded "
              "one, the encoder's settling second left out)");
    EXPECT_EQ(deliveredLine(f, 9.05), "video delivered: 60.0 fps (543 of 543 painted)");
    EXPECT_EQ(renderedLine(603, 1920, 1080, 600),
              "603 frames rendered in the whole session at 1920x1080, 600 scene numbers read");
}

// Numbers painted every 16 ms; frames grabbed at various moments around them.
TEST(TestSceneTest, FramesCarryTheNumbersPaintedBeforeTheirGrabs) {
    std::map<std::uint32_t, std::int64_t> painted;
    for (std::uint32_t n = 1; n <= 6; ++n) painted[n] = n * 16 * ms;
    auto frame = [](std::int64_t grabNs) { return CaptureStages{grabNs, grabNs + ms, 0}; };
    const std::vector<CaptureStages> frames = {
        frame(16 * ms + 3 * ms),             // 1, 3 ms after its paint
        frame(32 * ms - carryMarginNs / 2),  // 2, woken by its drawing before the sync
        frame(64 * ms + 4 * ms),             // 4: 3 was never grabbed
        frame(80 * ms + 1 * ms),             // 5
        frame(80 * ms + 2 * ms),             // 5 again: the first grab counts
    };
    const auto carried = carriedNumbers(painted, frames);
    std::map<std::uint32_t, std::int64_t> grabbed;
    for (const auto& [number, stages] : carried) grabbed[number] = stages.grabStartedNs;
    const std::map<std::uint32_t, std::int64_t> expected = {
        {1, 19 * ms}, {2, 32 * ms - carryMarginNs / 2}, {4, 68 * ms}, {5, 81 * ms}};
    EXPECT_EQ(grabbed, expected);

    // The stage lines over the carried numbers, decoded 10 ms after each grab ended.
    std::map<std::uint32_t, std::int64_t> decoded;
    for (const auto& [number, stages] : carried) decoded[number] = stages.handedNs + 10 * ms;
    const auto lines = stageLines(painted, carried, decoded, 1, 6);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "video stage paint to grab: median 3.0 ms, p95 4.0 ms");
    EXPECT_EQ(lines[1], "video stage grab: median 1.0 ms, p95 1.0 ms");
    EXPECT_TRUE(stageLines(painted, {}, decoded, 1, 6).empty());
}

}  // namespace
}  // namespace kx::scene
