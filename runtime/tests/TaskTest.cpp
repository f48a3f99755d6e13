/*
 * Checks how coroutine tasks pass values and exceptions to the coroutine that awaits them, and how
 * a detached task starts and fails. A task's body does not run on creation: it runs when awaited
 * or, after spawn, when the executor reaches the posted start. A manual executor drives everything
 * on the calling thread.
 */
#include "runtime/Task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "runtime/ManualExecutor.hpp"
#include "runtime/tests/Capture.hpp"

namespace kx {
namespace {

Task<int> number(int value) {
    co_return value;
}

Task<std::string> describe(int value) {
    // co_await binds tighter than the multiplication, so the awaited 21 is doubled and the text
    // becomes "42".
    int doubled = co_await number(value) * 2;
    co_return std::to_string(doubled);
}

Task<int> failing(std::string message) {
    co_await number(0);
    throw std::runtime_error(message);
}

Task<> markStarted(bool* started) {
    *started = true;
    co_return;
}

Task<long> sumOfMany(int count) {
    long sum = 0;
    for (int i = 0; i < count; ++i) sum += co_await number(i);
    co_return sum;
}

TEST(TaskTest, CarriesValuesAndExceptionsToItsAwaiter) {
    ManualExecutor executor;
    test::Captured<std::string> text;
    test::Captured<int> failure;
    test::capture(executor, describe(21), text);
    test::capture(executor, failing("broken"), failure);
    executor.runReady();

    EXPECT_EQ(text.value, "42");
    EXPECT_EQ(text.resumedOn, &executor);
    ASSERT_TRUE(failure.error);
    EXPECT_FALSE(failure.value);
    try {
        std::rethrow_exception(failure.error);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "broken");
    }
}

TEST(TaskTest, IsLazyAndSpawnStartsByPosting) {
    ManualExecutor executor;
    bool started = false;
    { auto unused = markStarted(&started); }
    EXPECT_FALSE(started);  // destroyed without ever running

    spawn(executor, markStarted(&started));
    EXPECT_FALSE(started);
    executor.runReady();
    EXPECT_TRUE(started);
}

TEST(TaskTest, ManySynchronousAwaitsDoNotGrowTheStack) {
    ManualExecutor executor;
    test::Captured<long> sum;
    // Each awaited number finishes at once, so if every resumption nested inside the one before, a
    // million of them would exhaust the stack. The expected sum is 999,999 * 1,000,000 / 2.
    test::capture(executor, sumOfMany(1'000'000), sum);
    executor.runReady();
    EXPECT_EQ(sum.value, 499'999'500'000L);
}

Task<> throwsOut() {
    co_await number(0);
    throw std::runtime_error("escaped");
}

TEST(TaskDeathTest, AnExceptionEscapingASpawnedTaskTerminates) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A spawned task has no awaiter to receive its exception, so the process ends. The child's
    // error output must contain "escaped", the message of the exception thrown.
    EXPECT_DEATH(
        {
            ManualExecutor executor;
            spawn(executor, throwsOut());
            executor.runReady();
        },
        "escaped");
}

}  // namespace
}  // namespace kx
