/*
 * Exercises a slot on which one coroutine at a time waits for a value that a producer, possibly on
 * another thread, hands over with resume. Small tasks park on the slot, and capture posts them and
 * records the outcome. Control passes through the executor twice, first to park the waiter and
 * then to deliver the value, so the tests run the executor between those steps. Timed waits use
 * manual timers tied to the same executor, which puts deadlines under the test's control.
 */
#include "runtime/OneShot.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "runtime/ManualTimers.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/tests/Capture.hpp"

namespace kx {
namespace {

using Timed = std::variant<std::string, TimedOut>;

Task<std::string> waitOn(OneShot<std::string>* shot) {
    co_return co_await shot->wait();
}

Task<Timed> waitOnFor(OneShot<std::string>* shot, Timers* timers, std::int64_t ms) {
    co_return co_await shot->waitFor(*timers, ms);
}

// The timers are built from executor, so executor must stay declared before them.
struct OneShotTest : ::testing::Test {
    ManualExecutor executor;
    ManualTimers timers{executor};
    OneShot<std::string> shot;
};

TEST_F(OneShotTest, ResumesTheWaiterOnceByPostingNeverInline) {
    test::Captured<std::string> got;
    test::capture(executor, waitOn(&shot), got);
    // The task is posted but has not run, so nobody is parked yet: the value is refused and is not
    // kept for the wait that follows.
    EXPECT_FALSE(shot.resume("too early"));
    executor.runReady();
    ASSERT_TRUE(shot.isWaiting());

    EXPECT_TRUE(shot.resume("hello"));
    EXPECT_FALSE(shot.isWaiting());
    EXPECT_EQ(got.resumptions, 0);  // only posted so far
    // The first resume has already claimed the waiter, even though it has not run yet, so a second
    // value cannot replace "hello".
    EXPECT_FALSE(shot.resume("too late"));
    executor.runReady();
    EXPECT_EQ(got.value, "hello");
    EXPECT_EQ(got.resumptions, 1);
}

TEST_F(OneShotTest, ASecondParkedWaiterIsAnError) {
    test::Captured<std::string> first, second;
    test::capture(executor, waitOn(&shot), first);
    test::capture(executor, waitOn(&shot), second);
    executor.runReady();
    // The error reaches the second waiter through its own await; the first stays parked and can
    // still be resumed.
    ASSERT_TRUE(second.error);
    EXPECT_THROW(std::rethrow_exception(second.error), std::logic_error);
    shot.resume("for the first");
    executor.runReady();
    EXPECT_EQ(first.value, "for the first");
}

TEST_F(OneShotTest, WaitForTimesOutAtItsDeadlineAndNotBefore) {
    test::Captured<Timed> got;
    test::capture(executor, waitOnFor(&shot, &timers, 500), got);
    // No runReady is needed, since advanceTo also runs the executor's jobs. The posted task parks
    // before the clock moves, so its deadline is 500, not 499 + 500.
    timers.advanceTo(499);
    EXPECT_EQ(got.resumptions, 0);
    timers.advanceTo(500);
    EXPECT_EQ(got.value, Timed(TimedOut{}));
    EXPECT_FALSE(shot.isWaiting());
    EXPECT_FALSE(shot.resume("late"));
}

TEST_F(OneShotTest, AnEarlierWaitsDeadlineDoesNotReachTheNextWait) {
    test::Captured<Timed> first;
    test::capture(executor, waitOnFor(&shot, &timers, 100), first);
    executor.runReady();
    shot.resume("quick");
    executor.runReady();
    EXPECT_EQ(first.value, Timed("quick"));
    EXPECT_EQ(timers.pendingTimers(), 0u);  // the answered wait's deadline is gone

    test::Captured<std::string> second;
    test::capture(executor, waitOn(&shot), second);
    // Far past the first wait's deadline of 100: a timer left over from that wait would end this
    // one, which has no deadline of its own.
    timers.advanceTo(1000);
    EXPECT_TRUE(shot.isWaiting());
    shot.resume("second");
    executor.runReady();
    EXPECT_EQ(second.value, "second");
}

TEST_F(OneShotTest, AProducerMayOutliveItsOneShot) {
    // The temporary OneShot is destroyed at the end of this statement, so the producer is left
    // without a slot and its resume returns false.
    auto producer = std::make_unique<OneShot<std::string>>()->producer();
    EXPECT_FALSE(producer.resume("nobody"));
}

using Delivery = std::pair<std::string, Executor*>;

// Reports through a promise because the waiter finishes on the SerialExecutor's thread while the
// test blocks in get().
Task<> awaitAndReport(OneShot<std::string>* shot, std::promise<Delivery>* result) {
    std::string value = co_await shot->wait();
    result->set_value({value, Executor::current()});
}

TEST(OneShotThreadTest, AProducerOnAnotherThreadResumesOnTheWaitersExecutor) {
    SerialExecutor executor;
    OneShot<std::string> shot;
    std::promise<Delivery> result;
    spawn(executor, awaitAndReport(&shot, &result));
    std::thread producer([&] {
        while (!shot.resume("from afar")) std::this_thread::yield();  // until it is parked
    });
    auto [value, resumedOn] = result.get_future().get();
    producer.join();
    EXPECT_EQ(value, "from afar");
    EXPECT_EQ(resumedOn, &executor);
}

}  // namespace
}  // namespace kx
