/*
 * Checks three executors for what their users rely on: jobs run in posting order,
 * Executor::current() names the executor whose job is running, and queued jobs are not lost on
 * destruction or after a stop. The manual executor's jobs run on the test's own thread when the
 * test asks, so those tests need no synchronisation. The serial and main-loop tests cross threads
 * and use promises, atomics and joins to place their reads after the jobs' writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "runtime/MainLoopExecutor.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/SerialExecutor.hpp"

namespace kx {
namespace {

TEST(ManualExecutorTest, RunsJobsInOrderOnlyWhenAskedIncludingThosePostedMeanwhile) {
    ManualExecutor executor;
    std::vector<int> order;
    std::vector<Executor*> seenOn;
    executor.post([&] {
        order.push_back(1);
        seenOn.push_back(Executor::current());
        // Posted while runReady is already working, this job queues behind job 2 yet still belongs
        // to the same call, hence the count of 3 below.
        executor.post([&] { order.push_back(3); });
    });
    executor.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(executor.pendingJobs(), 2u);

    EXPECT_EQ(executor.runReady(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(seenOn, std::vector<Executor*>{&executor});
    EXPECT_EQ(Executor::current(), nullptr);
    EXPECT_FALSE(executor.runOne());
}

TEST(ManualExecutorTest, NestedRunsRestoreTheOuterExecutor) {
    ManualExecutor outer, inner;
    Executor* afterInner = nullptr;
    inner.post([] {});
    outer.post([&] {
        inner.runReady();
        // Read after the inner run has ended but still inside the outer job: the inner run has to
        // put back the outer executor rather than nullptr.
        afterInner = Executor::current();
    });
    outer.runReady();
    EXPECT_EQ(afterInner, &outer);
}

TEST(SerialExecutorTest, RunsPostsInOrderOnItsOwnThread) {
    std::vector<int> order;
    std::atomic<int> wrongPlace = 0;
    std::promise<void> done;
    auto executor = std::make_unique<SerialExecutor>("kx.test");
    Executor* expected = executor.get();
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            executor->post([&, i] {
                if (Executor::current() != expected) ++wrongPlace;
                // The vector needs no lock: one thread appends to it, and the test reads it after
                // waiting for the promise that the last job sets.
                order.push_back(i);
            });
        executor->post([&] { done.set_value(); });
    });
    producer.join();
    done.get_future().wait();
    EXPECT_EQ(wrongPlace, 0);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[i], i);
}

TEST(SerialExecutorTest, DestructionRunsWhatIsQueued) {
    std::atomic<int> ran = 0;
    {
        SerialExecutor executor;
        for (int i = 0; i < 100; ++i) executor.post([&] { ++ran; });
    }
    // Read once the block has closed, so the destructor must have run all the queued jobs before
    // returning.
    EXPECT_EQ(ran, 100);
}

TEST(SerialExecutorTest, MayBeReleasedByItsOwnLastJob) {
    auto executor = std::make_shared<SerialExecutor>();
    std::promise<void> released;
    std::atomic<bool> laterJobRan = false;
    executor->post([&laterJobRan] { laterJobRan = true; });
    executor->post([&executor, &released] {
        executor.reset();  // the destructor runs here, on the executor's own thread
        released.set_value();
    });
    // The promise is set after reset() has returned, so getting past this wait shows that the
    // destructor did not block on joining the thread it runs on.
    released.get_future().wait();
    EXPECT_TRUE(laterJobRan);
    EXPECT_EQ(executor, nullptr);
}

TEST(MainLoopExecutorTest, RunsUntilStoppedAndWakesItsLoop) {
    MainLoopExecutor mainLoop;
    std::atomic<int> wakeups = 0;
    mainLoop.setWakeup([&] { ++wakeups; });
    std::thread::id ranOn;
    std::thread loop([&] { mainLoop.run(); });
    const std::thread::id loopId = loop.get_id();
    mainLoop.post([&] { ranOn = std::this_thread::get_id(); });
    mainLoop.post([&] { mainLoop.stop(); });
    loop.join();
    EXPECT_EQ(ranOn, loopId);
    // One wakeup for each of the two posts; the stop() made from inside a job adds none.
    EXPECT_EQ(wakeups, 2);

    mainLoop.stop();
    mainLoop.run();  // a stop before run() makes it return at once
    // The loop has already returned, but a job posted now is still queued, and runReady can run it
    // without the loop.
    mainLoop.post([] {});
    EXPECT_EQ(mainLoop.runReady(), 1u);
}

}  // namespace
}  // namespace kx
