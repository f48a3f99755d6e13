#include "runtime/RunBlocking.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/Actor.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/tests/Capture.hpp"

namespace kx {
namespace {

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

struct WorkerRun {
    int doubled = 0;
    std::string workerName;
    std::thread::id workerThread;
    bool continuedOnActor = false;
};

// Blocking work that waits until the test releases it.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

// An actor whose operation hands blocking work to a worker of the test's registry.
class Classifier final : public Actor {
  public:
    Classifier(std::shared_ptr<Executor> executor, BlockingWorkers* workers,
               std::shared_ptr<std::atomic<Executor*>> destroyedOn)
        : Actor(std::move(executor)), workers_(workers), destroyedOn_(std::move(destroyedOn)) {}
    ~Classifier() { destroyedOn_->store(Executor::current()); }

    Task<WorkerRun> classify(int value, std::shared_future<void> gate) {
        WorkerRun run = co_await runBlocking(
            [value, gate] {
                gate.wait();
                return WorkerRun{value * 2, currentThreadName(), std::this_thread::get_id()};
            },
            "stun-classify-worker", *workers_);
        run.continuedOnActor = Executor::current() == &actorExecutor();
        co_return run;
    }

    Task<int> failing(std::string message) {
        co_await runBlocking([message]() -> void { throw std::runtime_error(message); }, "fails",
                             *workers_);
        co_return 0;
    }

  private:
    BlockingWorkers* workers_;
    std::shared_ptr<std::atomic<Executor*>> destroyedOn_;
};

struct RunBlockingTest : ::testing::Test {
    ManualExecutor caller;
    std::shared_ptr<ManualExecutor> actorExecutor = std::make_shared<ManualExecutor>();
    BlockingWorkers workers;
    std::shared_ptr<std::atomic<Executor*>> destroyedOn =
        std::make_shared<std::atomic<Executor*>>(nullptr);
    std::shared_ptr<Classifier> actor =
        std::make_shared<Classifier>(actorExecutor, &workers, destroyedOn);
    Gate gate;

    // Lets the work end, then runs what it posted.
    void finishWork() {
        gate.open.set_value();
        workers.drain();
        actorExecutor->runReady();
        caller.runReady();
    }
};

TEST_F(RunBlockingTest, RunsOnANamedWorkerAndResumesOnTheActorsExecutor) {
    test::Captured<WorkerRun> run;
    test::capture(caller, actor->classify(21, gate.opened), run);
    caller.runReady();
    actorExecutor->runReady();
    EXPECT_EQ(workers.running(), 1u);
    EXPECT_FALSE(run.value);

    finishWork();
    ASSERT_TRUE(run.value);
    EXPECT_EQ(run.value->doubled, 42);
    EXPECT_EQ(run.value->workerName, "stun-classify-w");  // 15 characters are kept
    EXPECT_NE(run.value->workerThread, std::this_thread::get_id());
    EXPECT_TRUE(run.value->continuedOnActor);
    EXPECT_EQ(run.resumedOn, &caller);
    EXPECT_EQ(run.resumptions, 1);
    EXPECT_EQ(workers.running(), 0u);
}

TEST_F(RunBlockingTest, PassesTheWorkersExceptionToTheAwaiter) {
    test::Captured<int> failure;
    test::capture(caller, actor->failing("lookup failed"), failure);
    caller.runReady();
    actorExecutor->runReady();
    workers.drain();
    actorExecutor->runReady();
    caller.runReady();

    ASSERT_TRUE(failure.error);
    EXPECT_FALSE(failure.value);
    try {
        std::rethrow_exception(failure.error);
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "lookup failed");
    }
}

// The caller lets go of the actor while the work runs: the operation keeps it, finishes with
// the result, and the actor ends with the caller's task on the caller's executor, never on the
// worker.
TEST_F(RunBlockingTest, SurvivesTheCallersReleaseOfTheActor) {
    test::Captured<WorkerRun> run;
    test::capture(caller, actor->classify(5, gate.opened), run);
    caller.runReady();
    actorExecutor->runReady();
    actor.reset();

    finishWork();
    ASSERT_TRUE(run.value);
    EXPECT_EQ(run.value->doubled, 10);
    EXPECT_EQ(destroyedOn->load(), &caller);
}

// A coroutine owned by the test, so that its frame can be destroyed while it waits.
struct OwnedCoroutine {
    struct promise_type {
        OwnedCoroutine get_return_object() {
            return {std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_always final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

OwnedCoroutine awaitWork(std::shared_ptr<Classifier> keep, std::shared_future<void> gate,
                         BlockingWorkers* workers, std::shared_ptr<int> payload, int* resumed) {
    int value = co_await runBlocking(
        [gate, payload] {
            gate.wait();
            return *payload;
        },
        "dropped", *workers);
    *resumed = value;
}

// The awaiting operation goes away while the work runs (its frame destroyed, and with it the
// last reference to the actor; or the executor it waits on released): the worker drops its
// result and touches neither.
TEST_F(RunBlockingTest, DropsTheResultWhenTheAwaiterOrItsExecutorIsGone) {
    for (bool executorGone : {false, true}) {
        SCOPED_TRACE(executorGone ? "executor gone" : "frame gone");
        Gate work;
        auto executor = std::make_shared<ManualExecutor>();
        // The frame holds the actor (and so its executor) only when the frame is what goes.
        auto owned =
            executorGone ? nullptr : std::make_shared<Classifier>(executor, &workers, destroyedOn);
        std::weak_ptr<Classifier> watched = owned;
        auto payload = std::make_shared<int>(7);
        int resumed = 0;
        OwnedCoroutine coroutine;
        executor->post([&] {
            coroutine = awaitWork(std::move(owned), work.opened, &workers, payload, &resumed);
        });
        executor->runReady();
        EXPECT_EQ(workers.running(), 1u);

        if (executorGone) {
            executor.reset();  // the worker must not post to it
        } else {
            coroutine.handle.destroy();
            EXPECT_TRUE(watched.expired());
        }
        work.open.set_value();
        workers.drain();
        if (executor) executor->runReady();
        if (executorGone) coroutine.handle.destroy();
        EXPECT_EQ(resumed, 0);
        EXPECT_EQ(payload.use_count(), 1) << "the work's captures were released on the worker";
    }
}

// The runtime log's lines while it lives; workers may write from their threads.
class LogLines {
  public:
    LogLines()
        : previous_(setRuntimeLogSink([this](std::string_view line) {
              std::lock_guard lock(mutex_);
              lines_.emplace_back(line);
          })) {}
    ~LogLines() { setRuntimeLogSink(std::move(previous_)); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

TEST(BlockingWorkersTest, AccountsForEveryWorkerUntilJoined) {
    LogLines log;
    Gate gate;
    std::atomic<bool> finished{false};
    std::future<void> destroyed;
    {
        auto workers = std::make_unique<BlockingWorkers>();
        workers->start("blocked", [opened = gate.opened, &finished] {
            opened.wait();
            finished = true;
        });
        workers->start("throws", [] { throw std::runtime_error("socket closed"); });
        EXPECT_FALSE(workers->drainFor(0));  // the blocked one still runs
        EXPECT_GE(workers->running(), 1u);

        // A worker draining its own registry waits only for the others.
        std::promise<void> drainedInside;
        workers->start("drains", [&, w = workers.get()] {
            gate.opened.wait();
            w->drain();
            drainedInside.set_value();
        });
        // Destroying the registry waits for all of them.
        destroyed =
            std::async(std::launch::async, [w = std::move(workers)]() mutable { w.reset(); });
        gate.open.set_value();
        drainedInside.get_future().get();
    }
    destroyed.get();
    EXPECT_TRUE(finished);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Blocking work dropped an error: socket closed"}));
}

// A worker stuck past the shutdown wait (a call that never returns) does not hold up the
// registry's destruction: it is named and left to end on its own, touching nothing freed.
TEST(BlockingWorkersTest, DestructionWaitsBoundedForAStuckWorker) {
    LogLines log;
    Gate gate;
    auto workers = std::make_unique<BlockingWorkers>(50);
    auto captured = std::make_shared<int>(7);
    std::weak_ptr<int> watched = captured;
    workers->start("stuck-display",
                   [opened = gate.opened, captured = std::move(captured)] { opened.wait(); });
    workers->start("quick", [] {});

    auto destroyed =
        std::async(std::launch::async, [w = std::move(workers)]() mutable { w.reset(); });
    const bool returned = destroyed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "destroying the registry waits for the stuck worker";
    gate.open.set_value();  // the stuck call returns after all
    destroyed.get();
    for (int i = 0; i < 500 && !watched.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watched.expired()) << "the left worker ended and released its work";
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Blocking workers still running at shutdown, left "
                                        "to end on their own: stuck-display"}));
}

}  // namespace
}  // namespace kx
