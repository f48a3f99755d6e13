/*
 * Checks the loopback ring's read rule, writer turns, pacing and header test on one thread, so
 * that each step has one exact outcome. Most rules run from a table: a case is a list of steps
 * applied in order to one fresh ring, control block and reader state, and each step meets what the
 * earlier ones left behind. Samples encode their frame's distance from the start, so a read proves
 * which frames came back and not only how many. The tests after the table cover sample cleaning,
 * the single writer's turn, the fill target and the header.
 */
#include "driver/KXAudioDriver/Sources/LoopbackRing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kx {
namespace {

// Frame f of a stream carries f's distance from the stream's first counter, so that a read
// shows which frames it got; silence is 0, no written frame is.
float frameValue(std::uint64_t distance) {
    // Values run from 1/16384 to 8192/16384 = 0.5, all exact as floats and inside [-1, 1], so
    // cleaning leaves them alone and they compare with ==. They repeat every 8192 frames:
    // distances 0 and 8192 look the same.
    return static_cast<float>(distance % 8192 + 1) / 16384.0f;
}

struct Harness {
    explicit Harness(std::uint64_t start) : base(start) {
        // The ring already exists here, as member initializers run before this body. The counter
        // is set after the init, so that the init cannot overwrite the chosen start.
        initLoopbackRing(*ring);
        ring->writeFrame.store(start);
    }
    // Does not ask the pacing how much fits, so a case can overrun the reader on purpose. The
    // numbering follows the ring's own counter, also after setWriteFrame has moved it.
    void write(std::uint32_t frames) {
        std::vector<float> samples(std::size_t{frames} * 2);
        const auto w = ring->writeFrame.load();
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Unsigned arithmetic keeps the distance right when the counter has wrapped past base.
            // The right channel is the negated left, which shows up swapped or shifted channels.
            samples[2 * i] = frameValue(w + i - base);
            samples[2 * i + 1] = -frameValue(w + i - base);
        }
        loopbackRingWrite(*ring, samples.data(), frames);
    }
    std::unique_ptr<LoopbackRingShared> ring = std::make_unique<LoopbackRingShared>();
    LoopbackRingControl control;
    LoopbackReaderState reader;
    std::uint64_t base;
};

enum class Op { begin, end, restartReader, write, read, setWriteFrame, scribbleAdvice };
struct Step {
    // A read step with from and count left out expects nothing but silence.
    Op op;
    std::uint64_t n = 0;      // frames to write or read; the counter for setWriteFrame
    std::uint64_t from = 0;   // read: the first frame expected, as a distance from the start
    std::uint32_t count = 0;  // read: how many frames come from the ring; the rest is silence
};

struct RingCase {
    const char* name;
    std::uint64_t start;  // writeFrame when the module created the ring
    std::vector<Step> steps;
};

// Found by GoogleTest through the argument's namespace; a failing case is then printed by name and
// not as raw bytes.
void PrintTo(const RingCase& c, std::ostream* os) {
    *os << c.name;
}

// Equals 2^64 - 100: the frame at distance 100 is the first with counter 0.
constexpr std::uint64_t nearWrap = std::numeric_limits<std::uint64_t>::max() - 99;

// The 512 in the expectations is two read cycles of 256, the backlog kept. After 20000 frames the
// reads start at 19488 and 19744. In ReaderAheadResyncs the reader stands at 256 when the counter
// falls to 100 and grows to 150: that read is silent but moves the reader to 150, where the next
// 100 frames begin. YoungRingAcross2To64 starts at 2^64 - 10 and ends at 90, so fewer than 512
// frames exist and the reader must begin at the stream's start.
const RingCase ringCases[] = {
    {"WrittenThenRead", 0, {{Op::begin}, {Op::write, 100}, {Op::read, 512, 0, 100}}},
    {"NeverWritten", 0, {{Op::read, 512}, {Op::begin}, {Op::read, 512}}},
    {"WritesWithoutWriterAreIgnored", 0, {{Op::write, 100}, {Op::read, 512}}},
    {"OverrunKeepsNewestBacklog",
     0,
     {{Op::begin},
      {Op::read, 256},
      {Op::write, 20000},
      {Op::read, 256, 20000 - 512, 256},
      {Op::read, 256, 20000 - 256, 256}}},
    {"ReaderAheadResyncs",
     0,
     {{Op::begin},
      {Op::read, 256},
      {Op::write, 300},
      {Op::read, 256, 0, 256},
      {Op::setWriteFrame, 100},
      {Op::write, 50},
      {Op::read, 256},
      {Op::write, 100},
      {Op::read, 256, 150, 100}}},
    {"CountersAcross2To64",
     nearWrap,
     {{Op::begin},
      {Op::read, 256},
      {Op::write, 300},
      {Op::read, 256, 0, 256},
      {Op::read, 256, 256, 44}}},
    {"LateReaderSkipsStaleBacklog",
     0,
     {{Op::begin},
      {Op::read, 256},
      {Op::write, 256},
      {Op::read, 256, 0, 256},
      {Op::write, 4000},
      {Op::restartReader},
      {Op::read, 256, 4256 - 512, 256}}},
    {"YoungRing", 0, {{Op::begin}, {Op::write, 100}, {Op::restartReader}, {Op::read, 256, 0, 100}}},
    {"YoungRingAcross2To64",
     nearWrap + 90,
     {{Op::begin}, {Op::write, 100}, {Op::restartReader}, {Op::read, 256, 0, 100}}},
    {"WriterEndGivesSilenceAndNextStreamFromItsStart",
     0,
     {{Op::begin},
      {Op::write, 100},
      {Op::end},
      {Op::read, 256},
      {Op::begin},
      {Op::write, 50},
      {Op::read, 256, 100, 50}}},
    {"SharedReadAdviceIsNeverReadBack",
     0,
     {{Op::begin},
      {Op::read, 256},
      {Op::write, 300},
      {Op::scribbleAdvice},
      {Op::read, 256, 0, 256},
      {Op::scribbleAdvice},
      {Op::read, 256, 256, 44}}},
};

class LoopbackRingRules : public ::testing::TestWithParam<RingCase> {};

TEST_P(LoopbackRingRules, ReadsTheExpectedFrames) {
    const auto& c = GetParam();
    Harness h(c.start);
    int stepIndex = 0;
    for (const auto& step : c.steps) {
        SCOPED_TRACE("step " + std::to_string(stepIndex++));
        switch (step.op) {
            case Op::begin:
                ASSERT_TRUE(h.control.beginWriter(*h.ring));
                break;
            case Op::end:
                h.control.endWriter();
                break;
            case Op::restartReader:
                h.control.restartReader();
                break;
            case Op::write:
                // Also without a turn: the reader must not follow such a writer.
                h.write(static_cast<std::uint32_t>(step.n));
                break;
            case Op::setWriteFrame:
                // Here n is an offset from the case's start, not an absolute counter.
                h.ring->writeFrame.store(c.start + step.n);
                break;
            case Op::scribbleAdvice:
                // Moves only the shared copy of the read position; the reader must go on from its
                // own state.
                h.ring->readFrame.store(c.start + 123456789);
                break;
            case Op::read: {
                const auto frames = static_cast<std::uint32_t>(step.n);
                // 9 is neither silence nor a possible sample, so a frame the read leaves unfilled
                // fails the comparison.
                std::vector<float> out(std::size_t{frames} * 2, 9.0f);
                const auto taken =
                    loopbackRingRead(*h.ring, h.control, h.reader, out.data(), frames);
                EXPECT_EQ(taken, step.count);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    const float want = i < step.count ? frameValue(step.from + i) : 0.0f;
                    // ASSERT ends the case at the first wrong frame, which spares a message for
                    // each later one. For silence -want is -0.0, which equals 0.
                    ASSERT_EQ(out[2 * i], want) << "frame " << i;
                    ASSERT_EQ(out[2 * i + 1], -want) << "frame " << i;
                }
                // Holds after silent reads too: the position is published whether or not frames
                // were taken.
                EXPECT_EQ(h.ring->readFrame.load(), h.reader.position) << "advice published";
                break;
            }
        }
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LoopbackRingRules, ::testing::ValuesIn(ringCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackRing, WildSamplesAreCleaned) {
    Harness h(0);
    const float inf = std::numeric_limits<float>::infinity();
    // Eight samples are four stereo frames. NaN of either sign must become 0, infinities and large
    // values the nearest limit, and values in range, -1 included, stay as they are.
    const float in[] = {std::nanf(""), -std::nanf(""), inf, -inf, 7.0f, -7.0f, 0.5f, -1.0f};
    const float want[] = {0.0f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.5f, -1.0f};
    ASSERT_TRUE(h.control.beginWriter(*h.ring));
    loopbackRingWrite(*h.ring, in, 4);
    float out[8];
    ASSERT_EQ(loopbackRingRead(*h.ring, h.control, h.reader, out, 4), 4u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

TEST(LoopbackRing, OneWriterAtATime) {
    Harness h(0);
    EXPECT_FALSE(h.control.writerActive());
    ASSERT_TRUE(h.control.beginWriter(*h.ring));
    EXPECT_FALSE(h.control.beginWriter(*h.ring)) << "a second writer is refused";
    EXPECT_TRUE(h.control.writerActive());
    h.control.restartReader();
    EXPECT_TRUE(h.control.writerActive()) << "a reader's restart is not a writer's end";
    h.control.endWriter();
    EXPECT_FALSE(h.control.writerActive());
    // Ending a turn that is already over must change nothing, and the next writer can still begin.
    h.control.endWriter();
    EXPECT_FALSE(h.control.writerActive());
    EXPECT_TRUE(h.control.beginWriter(*h.ring));
}

TEST(LoopbackRing, WriterTopsUpToTheReadersFillTarget) {
    Harness h(nearWrap);
    ASSERT_TRUE(h.control.beginWriter(*h.ring));
    EXPECT_EQ(loopbackRingFramesToWrite(*h.ring), 2 * loopbackRingDefaultCycle)
        << "before the reader's first cycle";
    std::vector<float> out(1024 * 2);
    // Nothing is written yet; the call is there to publish a cycle of 1024, which makes the target
    // 2 * 1024 = 2048. After 1500 frames 548 are missing, and after 2500 the answer must be 0, not
    // a wrapped negative. The counter passes 2^64 on the way.
    loopbackRingRead(*h.ring, h.control, h.reader, out.data(), 1024);
    EXPECT_EQ(loopbackRingFramesToWrite(*h.ring), 2048u);
    h.write(1500);
    EXPECT_EQ(loopbackRingFramesToWrite(*h.ring), 548u);
    h.write(1000);
    EXPECT_EQ(loopbackRingFramesToWrite(*h.ring), 0u) << "over the target";
    // Written minus read would be -5, a huge unsigned fill.
    h.ring->readFrame.store(h.ring->writeFrame.load() + 5);
    EXPECT_EQ(loopbackRingFramesToWrite(*h.ring), 2048u) << "advice ahead counts as empty";
    // The read position is still ahead, so the ring counts as empty and the result is the whole
    // clamped target.
    h.ring->cycleFrames.store(1u << 30);
    EXPECT_EQ(loopbackRingFramesToWrite(*h.ring), 2 * loopbackRingMaxCycle) << "cycle clamped";
}

TEST(LoopbackRing, HeaderOfAnotherVersionDoesNotMatch) {
    Harness h(0);
    EXPECT_TRUE(loopbackRingHeaderMatches(h.ring->header));
    auto other = h.ring->header;
    other.version = loopbackRingVersion + 1;
    EXPECT_FALSE(loopbackRingHeaderMatches(other));
    // Copied afresh so that the capacity is the only field that differs.
    other = h.ring->header;
    other.capacityFrames = loopbackRingFrames / 2;
    EXPECT_FALSE(loopbackRingHeaderMatches(other));
}

}  // namespace
}  // namespace kx
