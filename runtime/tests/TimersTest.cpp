/*
 * Checks timers, cancellable sleeps and clock readings, first on simulated time and then on the
 * system's clocks. With ManualTimers the clock moves only when a test advances it, so deadlines
 * are checked to the exact millisecond; a cancelled token wakes its sleeper once
 * executor.runReady() runs, without an advance. The TimerService tests run once per clock kind and
 * wait on promises, so they assert bounds on time and not exact values.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ManualTimers.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/TimerService.hpp"
#include "runtime/tests/Capture.hpp"

namespace kx {
namespace {

struct ManualTimersTest : ::testing::Test {
    // Declared before timers, whose initializer uses it. The clock starts at 1000, so a timer set
    // at the start with a delay of 300 is due at 1300.
    ManualExecutor executor;
    ManualTimers timers{executor, 1000};
    std::vector<std::string> fired;

    // nowMs() is read while the callback runs, so the entry shows the time the timer saw, not the
    // time the advance ends at.
    void record(std::string what) { fired.push_back(what + "@" + std::to_string(timers.nowMs())); }
};

TEST_F(ManualTimersTest, JumpsFromDeadlineToDeadlineFiringOnTheExecutor) {
    timers.schedule(executor, 300, [&] { record("c"); });
    timers.schedule(executor, 100, [&] {
        record("a");
        // Its 50 ms count from the moment a fires: 1100 + 50 = 1150, still inside the advance to
        // 1299, so that one advance must run it as well.
        timers.schedule(executor, 50, [&] { record("b"); });  // scheduled by a timer
    });
    Timers::TimerId cancelled = timers.schedule(executor, 200, [&] { record("never"); });
    EXPECT_TRUE(timers.cancel(cancelled));
    EXPECT_FALSE(timers.cancel(cancelled));

    timers.advanceBy(299);
    EXPECT_EQ(fired, (std::vector<std::string>{"a@1100", "b@1150"}));
    EXPECT_EQ(timers.nowMs(), 1299);
    timers.advanceTo(1300);
    EXPECT_EQ(fired.back(), "c@1300");
    EXPECT_EQ(timers.pendingTimers(), 0u);
    timers.advanceTo(5);  // time never goes back
    EXPECT_EQ(timers.nowMs(), 1300);
}

TEST_F(ManualTimersTest, ClocksFollowTheTimers) {
    SteadyClock monotonic = timers.steadyClock();
    WallClock wall = timers.wallClock(1'700'000'000'000);
    timers.advanceBy(250);
    EXPECT_EQ(monotonic(), 1250);
    EXPECT_EQ(wall(), 1'700'000'000'250);
}

// The token is taken by value, yet cancelling the test's copy wakes the sleep: copies share one
// state.
Task<bool> sleepOn(Timers* timers, std::int64_t ms, CancelToken token) {
    co_return co_await sleepFor(*timers, ms, token);
}

TEST_F(ManualTimersTest, SleepForAnswersWhetherItSleptTheFullTime) {
    CancelToken token;
    test::Captured<bool> full, cut, alreadyCancelled;
    test::capture(executor, sleepOn(&timers, 1000, token), full);
    timers.advanceBy(999);
    // Asks whether an answer has arrived, not what it is; the sleep still has 1 ms to go.
    EXPECT_FALSE(full.value);
    timers.advanceBy(1);
    EXPECT_EQ(full.value, true);

    // Starts at 2000 and would end at 3000; the cancel comes at 2010, and the clock is not moved
    // after it.
    test::capture(executor, sleepOn(&timers, 1000, token), cut);
    timers.advanceBy(10);
    token.cancel();
    executor.runReady();
    EXPECT_EQ(cut.value, false);  // woken at once, not at its deadline
    EXPECT_EQ(timers.pendingTimers(), 0u);

    // The token stays cancelled, so a new sleep answers false with no advance at all.
    test::capture(executor, sleepOn(&timers, 1000, token), alreadyCancelled);
    executor.runReady();
    EXPECT_EQ(alreadyCancelled.value, false);
}

// Operations that end with the cancellation error: the throwing sleep and the check.
Task<> sleepOrFail(Timers* timers, std::int64_t ms, CancelToken token, int* slept) {
    co_await sleepOrThrow(*timers, ms, token);
    ++*slept;
    token.throwIfCancelled();
}

// Gives a task without a result a value to capture, so that a normal end shows up in value; an
// exception skips the co_return and passes on.
Task<std::monostate> asValue(Task<> task) {
    co_await std::move(task);
    co_return std::monostate{};
}

TEST_F(ManualTimersTest, SleepOrThrowEndsWithTheCancellationError) {
    CancelToken token;
    test::Captured<std::monostate> full, cut;
    int slept = 0;
    test::capture(executor, asValue(sleepOrFail(&timers, 100, token, &slept)), full);
    timers.advanceBy(100);
    EXPECT_TRUE(full.value);
    EXPECT_EQ(slept, 1);

    test::capture(executor, asValue(sleepOrFail(&timers, 100, token, &slept)), cut);
    timers.advanceBy(10);
    token.cancel();
    executor.runReady();
    ASSERT_TRUE(cut.error);
    EXPECT_THROW(std::rethrow_exception(cut.error), Cancelled);
    EXPECT_EQ(slept, 1);
    EXPECT_EQ(timers.pendingTimers(), 0u);
    EXPECT_THROW(token.throwIfCancelled(), Cancelled);
    EXPECT_NO_THROW(CancelToken().throwIfCancelled());
}

struct TimerServiceTest : ::testing::TestWithParam<TimerClock> {};

INSTANTIATE_TEST_SUITE_P(Clocks, TimerServiceTest,
                         ::testing::Values(TimerClock::monotonic, TimerClock::continuous),
                         [](const auto& info) {
                             return info.param == TimerClock::continuous ? "Continuous"
                                                                         : "Monotonic";
                         });

TEST_P(TimerServiceTest, ReadsItsOwnClock) {
    TimerService timers(GetParam());
    timespec reading{};
    clock_gettime(GetParam() == TimerClock::continuous ? CLOCK_BOOTTIME : CLOCK_MONOTONIC,
                  &reading);
    // Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12345. Readings on both sides
    // of nowMs() bound it without assuming how long the calls take.
    std::int64_t before = reading.tv_sec * 1000 + reading.tv_nsec / 1'000'000;
    std::int64_t now = timers.nowMs();
    clock_gettime(GetParam() == TimerClock::continuous ? CLOCK_BOOTTIME : CLOCK_MONOTONIC,
                  &reading);
    EXPECT_LE(before, now);
    EXPECT_LE(now, reading.tv_sec * 1000 + reading.tv_nsec / 1'000'000);
    EXPECT_EQ(timers.clock(), GetParam());
}

TEST_P(TimerServiceTest, FiresOnTheGivenExecutorAndCancelsPendingTimers) {
    SerialExecutor executor;
    TimerService timers(GetParam());
    std::promise<Executor*> firedOn;
    // Stays pending while the 5 ms timer fires, so the cancel below has something to remove;
    // running it would fail the test.
    Timers::TimerId never = timers.schedule(executor, 60'000, [] { ADD_FAILURE(); });
    std::int64_t start = timers.nowMs();
    timers.schedule(executor, 5, [&] { firedOn.set_value(Executor::current()); });
    EXPECT_EQ(firedOn.get_future().get(), &executor);
    EXPECT_GE(timers.nowMs() - start, 5);
    EXPECT_TRUE(timers.cancel(never));
    EXPECT_EQ(timers.pendingTimers(), 0u);
}

Task<> sleepAndReport(Timers* timers, CancelToken token, std::promise<bool>* slept) {
    slept->set_value(co_await sleepFor(*timers, 60'000, token));
}

TEST_P(TimerServiceTest, ACancelFromAnotherThreadWakesASleeperAtOnce) {
    SerialExecutor executor;
    TimerService timers(GetParam());
    CancelToken token;
    std::promise<bool> slept;
    spawn(executor, sleepAndReport(&timers, token, &slept));
    while (timers.pendingTimers() == 0) std::this_thread::yield();  // until it sleeps
    // With the timer pending, the cancel hits a sleep in progress and not one that has yet to
    // start.
    token.cancel();
    EXPECT_FALSE(slept.get_future().get());
    EXPECT_EQ(timers.pendingTimers(), 0u);
}

TEST(ClockTest, SystemClocksReadMilliseconds) {
    using namespace std::chrono;
    std::int64_t before =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::int64_t wall = systemWallClock()();
    std::int64_t after =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, wall);
    EXPECT_LE(wall, after);

    SteadyClock monotonic = systemSteadyClock();
    // Equal readings are allowed, as two calls can fall in the same millisecond.
    std::int64_t first = monotonic();
    EXPECT_LE(first, monotonic());
}

}  // namespace
}  // namespace kx
