/*
 * Checks on a manual clock that withDeadline gives its caller one outcome (the task's result, the
 * task's own error or DeadlineExceeded) and that spawnCatching logs what a task throws.
 * boundedInto awaits a bounded task and writes the outcome, the time and a resumption count into a
 * Bounded, which the tests read after advancing the clock. The deadline frees the caller but does
 * not stop the task, so the tests advance past both times before looking for leftover timers.
 */
#include "runtime/WithDeadline.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ManualTimers.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/tests/Capture.hpp"

namespace kx {
namespace {

// A send that completes after ms on the test clock.
Task<int> valueAfter(Timers* timers, std::int64_t ms, int value, bool* finished) {
    // A fresh token that nothing cancels, so the sleep runs its full time even after the deadline
    // has passed.
    co_await sleepFor(*timers, ms, CancelToken());
    *finished = true;
    co_return value;
}

Task<int> failingAfter(Timers* timers, std::int64_t ms) {
    co_await sleepFor(*timers, ms, CancelToken());
    throw std::runtime_error("connection reset");
}

struct Bounded {
    std::optional<int> value;
    std::optional<std::int64_t> timedOutAfter;
    // The manual clock starts at 0 here, so -1 means never resumed.
    std::int64_t resumedAtMs = -1;
    int resumptions = 0;
};

// Catches the deadline error alone; another exception leaves before the time and count are
// written. The count goes up after the await returns, so a second resumption would show as 2.
Task<> boundedInto(Task<int> task, Timers* timers, std::int64_t ms, Bounded* out) {
    try {
        out->value = co_await withDeadline(std::move(task), *timers, ms);
    } catch (const DeadlineExceeded& late) {
        out->timedOutAfter = late.ms();
    }
    out->resumedAtMs = timers->nowMs();
    ++out->resumptions;
}

TEST(WithDeadlineTest, GivesTheResultOrTimesOutAtTheDeadline) {
    struct Case {
        std::int64_t taskMs;
        bool expectValue;
    };
    // With a 1000 ms deadline, 999 gives the value at 999, 1001 times out at 1000, and 0 gives the
    // value at time 0.
    for (Case c : {Case{999, true}, Case{1001, false}, Case{0, true}}) {
        SCOPED_TRACE(c.taskMs);
        ManualExecutor executor;
        ManualTimers timers(executor);
        Bounded bounded;
        bool finished = false;
        spawn(executor,
              boundedInto(valueAfter(&timers, c.taskMs, 7, &finished), &timers, 1000, &bounded));
        timers.advanceBy(5000);
        EXPECT_EQ(bounded.resumptions, 1);
        EXPECT_TRUE(finished);  // a late task still runs to its end, unobserved
        EXPECT_EQ(timers.pendingTimers(), 0u);
        if (c.expectValue) {
            EXPECT_EQ(bounded.value, 7);
            EXPECT_EQ(bounded.resumedAtMs, c.taskMs);
        } else {
            EXPECT_FALSE(bounded.value);
            EXPECT_EQ(bounded.timedOutAfter, 1000);
            EXPECT_EQ(bounded.resumedAtMs, 1000);
        }
    }
}

// A result and the deadline in the same instant: one outcome, given once, either way.
TEST(WithDeadlineTest, AResultAtTheDeadlineResumesOnce) {
    ManualExecutor executor;
    ManualTimers timers(executor);
    std::vector<Bounded> bounded(20);
    bool finished[20] = {};
    for (std::size_t i = 0; i < bounded.size(); ++i)
        spawn(executor, boundedInto(valueAfter(&timers, 1000, static_cast<int>(i), &finished[i]),
                                    &timers, 1000, &bounded[i]));
    timers.advanceTo(1000);
    // Extra time in which a repeated resumption would show up.
    timers.advanceBy(1000);
    for (std::size_t i = 0; i < bounded.size(); ++i) {
        EXPECT_EQ(bounded[i].resumptions, 1);
        EXPECT_EQ(bounded[i].resumedAtMs, 1000);
        // Holds when exactly one of the two is set.
        EXPECT_NE(bounded[i].value.has_value(), bounded[i].timedOutAfter.has_value());
        if (bounded[i].value) EXPECT_EQ(*bounded[i].value, static_cast<int>(i));
        EXPECT_TRUE(finished[i]);
    }
    EXPECT_EQ(timers.pendingTimers(), 0u);
}

TEST(WithDeadlineTest, PassesTheTasksOwnErrorThrough) {
    ManualExecutor executor;
    ManualTimers timers(executor);
    test::Captured<int> early, late;
    test::capture(executor, withDeadline(failingAfter(&timers, 10), timers, 1000), early);
    test::capture(executor, withDeadline(failingAfter(&timers, 2000), timers, 1000), late);
    timers.advanceBy(3000);
    ASSERT_TRUE(early.error);
    try {
        std::rethrow_exception(early.error);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "connection reset");
    }
    ASSERT_TRUE(late.error);  // the deadline came first; the later error is dropped
    try {
        std::rethrow_exception(late.error);
    } catch (const DeadlineExceeded& error) {
        EXPECT_STREQ(error.what(), "Deadline exceeded after 1000 ms");
    }
}

// The fire-and-forget form: errors are dropped with a line, never terminate.
struct LogCapture {
    std::vector<std::string> lines;
    // Declared after lines, which the sink appends to. The sink holds this object's address, so
    // the destructor puts the old sink back before lines is destroyed.
    LogSink previous = setRuntimeLogSink([this](std::string_view l) { lines.emplace_back(l); });
    ~LogCapture() { setRuntimeLogSink(std::move(previous)); }
};

Task<> throwing(bool standard) {
    // Does not suspend, but makes this function a coroutine, so the throws happen inside the task
    // and not in the call that creates it.
    co_await std::suspend_never{};
    if (standard) throw std::runtime_error("send failed");
    throw 42;
}

Task<> fine(bool* ran) {
    *ran = true;
    co_return;
}

TEST(SpawnCatchingTest, LogsAndDropsWhatEscapes) {
    LogCapture log;
    ManualExecutor executor;
    bool ran = false;
    spawnCatching(executor, throwing(true), "heartbeat");
    spawnCatching(executor, throwing(false), "stats");
    // Ends normally and must add no line; the log holds the two failures in the order they were
    // spawned.
    spawnCatching(executor, fine(&ran), "quiet");
    executor.runReady();
    EXPECT_TRUE(ran);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"heartbeat dropped an error: send failed",
                                                   "stats dropped an error: unknown error"}));
}

}  // namespace
}  // namespace kx
