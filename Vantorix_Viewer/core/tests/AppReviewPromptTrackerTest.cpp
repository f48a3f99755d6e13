/*
 * Feeds finished sessions to the review prompt tracker and checks when it asks and what it
 * remembers. Count and last prompted version carry over from one session to the next, so the order
 * of the steps matters.
 */
#include <gtest/gtest.h>

#include "Vantorix_Viewer/core/AppReviewPromptTracker.hpp"

namespace kx {
namespace {

// The flags are, in order: ended by the user, failed recovery, error, still running. A session
// counts with only the first one set.
ReviewSessionOutcome smooth(std::string version = "1.0", double seconds = 120) {
    return {seconds, true, false, false, false, std::move(version)};
}

TEST(AppReviewPromptTracker, AsksAtTheThirdSmoothSessionOncePerVersion) {
    InMemorySettingsStore defaults;
    AppReviewPromptTracker tracker(defaults);
    // Each count is the value after its step. The third smooth session asks and stores " 1.0\n"
    // trimmed, so the next 1.0 stays quiet. Asking does not restart the count, so 1.1 asks at
    // once, at 6.
    const struct {
        ReviewSessionOutcome outcome;
        bool asks;
        std::optional<int> count;
    } steps[] = {
        {smooth(), false, 1},
        {smooth("1.0", 119), false, 1},
        {{500, true, false, true, false, "1.0"}, false, 1},    // an error
        {{500, true, true, false, false, "1.0"}, false, 1},    // a failed recovery
        {{500, false, false, false, false, "1.0"}, false, 1},  // not ended by the user
        {{500, true, false, false, true, "1.0"}, false, 1},    // still running
        {smooth(), false, 2},
        {smooth(" 1.0\n"), true, 3},
        {smooth(), false, 4},
        {smooth("   "), false, 5},  // counted, never asks
        {smooth("1.1"), true, 6},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(tracker.noteFinishedSession(steps[i].outcome), steps[i].asks) << i;
        EXPECT_EQ(tracker.smoothSessionCount(), steps[i].count) << i;
    }
    EXPECT_EQ(tracker.lastPromptedAppVersion(), "1.1");
    tracker.reset();
    EXPECT_EQ(tracker.smoothSessionCount(), std::nullopt);
    EXPECT_EQ(tracker.lastPromptedAppVersion(), std::nullopt);
}

TEST(AppReviewPromptTracker, LimitsAndStoredCountsAreClamped) {
    InMemorySettingsStore defaults;
    defaults.setValue(AppReviewPromptTracker::smoothSessionCountKey, -4);
    // Limits of 0 and -1 become 1 and 0. The stored -4 reads as no count, so one session of 0
    // seconds reaches 1 and asks.
    AppReviewPromptTracker tracker(defaults, 0, -1);
    EXPECT_EQ(tracker.requiredSmoothSessions(), 1);
    EXPECT_EQ(tracker.minimumConnectedSeconds(), 0);
    EXPECT_EQ(tracker.smoothSessionCount(), std::nullopt);
    EXPECT_TRUE(tracker.noteFinishedSession(smooth("2.0", 0)));
    EXPECT_EQ(tracker.smoothSessionCount(), 1);
}

}  // namespace
}  // namespace kx
