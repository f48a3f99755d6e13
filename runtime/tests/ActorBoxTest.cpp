/*
 * Checks that closures posted through an ActorBox from a plain thread reach the actor in order on
 * its executor, and what post answers while the box is empty, names a destroyed actor or has been
 * cleared. A drain job queued behind the posts tells the test when they have run.
 */
#include "runtime/ActorBox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "runtime/Actor.hpp"
#include "runtime/SerialExecutor.hpp"

namespace kx {
namespace {

class Recorder final : public Actor {
  public:
    using Actor::Actor;
    void record(int value) {
        if (Executor::current() != &actorExecutor()) ++offExecutor;
        values.push_back(value);
    }
    std::vector<int> values;
    int offExecutor = 0;
};

std::future<void> drain(Executor& executor) {
    // Shared with the posted job, so the promise outlives this function's return.
    auto done = std::make_shared<std::promise<void>>();
    executor.post([done] { done->set_value(); });
    return done->get_future();
}

TEST(ActorBoxTest, PostsFromARawThreadArriveInOrderOnTheActor) {
    auto executor = std::make_shared<SerialExecutor>("kx.recorder");
    auto recorder = std::make_shared<Recorder>(executor);
    ActorBox<Recorder> box;
    EXPECT_FALSE(box.post([](Recorder&) {}));
    box.set(recorder);

    std::thread io([&box] {
        for (int i = 0; i < 1000; ++i) box.post([i](Recorder& r) { r.record(i); });
    });
    // Joined before draining, so all 1000 posts are queued ahead of the drain job.
    io.join();
    drain(*executor).wait();
    EXPECT_EQ(recorder->offExecutor, 0);
    ASSERT_EQ(recorder->values.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(recorder->values[i], i);

    recorder.reset();  // gone, while the box still names it
    std::atomic<int> ran = 0;
    std::thread late([&] {
        // True although the actor is gone: the box has not been cleared, and the closure is
        // dropped without running.
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(box.post([&ran](Recorder&) { ++ran; }));
    });
    late.join();
    drain(*executor).wait();
    EXPECT_EQ(ran, 0);

    box.clear();
    EXPECT_FALSE(box.post([&ran](Recorder&) { ++ran; }));
}

TEST(ActorBoxTest, ARawThreadNeverDestroysTheActor) {
    auto executor = std::make_shared<SerialExecutor>("kx.recorder");
    auto recorder = std::make_shared<Recorder>(executor);
    ActorBox<Recorder> box;
    box.set(recorder);
    std::atomic<bool> stop = false;
    // Keeps posting while the main thread gives up its reference, so a post may be holding the
    // actor at that moment.
    std::thread io([&] {
        while (!stop) box.post([](Recorder& r) { r.record(0); });
    });
    while (recorder.use_count() < 2) std::this_thread::yield();  // a post is running on it
    recorder.reset();  // the last reference goes away on the actor's thread, in a post
    stop = true;
    io.join();
    drain(*executor).wait();
}

}  // namespace
}  // namespace kx
