/*
 * Tests a queue that handles its owner's items one at a time and in order, even when a handler
 * suspends halfway. A push that returns true obliges the caller to start a drain, which add does
 * by spawning one; while that drain runs, push returns false and the same drain picks up the new
 * items. The drain holds its owner only while handling an item, so the owner can go away with
 * items still queued.
 */
#include "runtime/OrderedQueue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/ManualExecutor.hpp"
#include "runtime/OneShot.hpp"

namespace kx {
namespace {

// An owner whose items are names; the item "wait" parks until the test resumes it, and an item
// "then:X" queues X from inside its own handling.
struct Owner : std::enable_shared_from_this<Owner> {
    explicit Owner(ManualExecutor& executor) : executor(executor) {}

    void add(std::string item) {
        if (queue.push(std::move(item))) {
            ++drains;
            // The weak pointer is empty unless a shared_ptr already holds this Owner, which is why
            // the tests create it with make_shared.
            spawn(executor, OrderedQueue<std::string>::drain(weak_from_this(), &Owner::queue,
                                                             &Owner::handle));
        }
    }
    Task<> handle(std::string item) {
        // Recorded before the item can park, so an item still being handled already shows in the
        // list.
        handled->push_back(item);
        if (item == "wait") co_await parked.wait();
        // Drops the five characters of "then:", so "then:x" queues "x". The drain is still running
        // at this point, so this add starts no second one.
        if (item.starts_with("then:")) add(item.substr(5));
    }

    ManualExecutor& executor;
    OrderedQueue<std::string> queue;
    OneShot<bool> parked;
    int drains = 0;
    // Outlives the owner.
    std::shared_ptr<std::vector<std::string>> handled =
        std::make_shared<std::vector<std::string>>();
};

TEST(OrderedQueueTest, ItemsQueuedWhileOneWaitsFollowItInOrderUnderOneDrain) {
    ManualExecutor executor;
    auto owner = std::make_shared<Owner>(executor);
    owner->add("a");
    owner->add("wait");
    executor.runReady();
    owner->add("b");
    owner->add("c");
    EXPECT_FALSE(owner->queue.startDrain());  // the first drain still runs
    executor.runReady();
    EXPECT_EQ(*owner->handled, (std::vector<std::string>{"a", "wait"}));
    EXPECT_FALSE(owner->queue.idle());

    owner->parked.resume(true);
    executor.runReady();
    EXPECT_EQ(*owner->handled, (std::vector<std::string>{"a", "wait", "b", "c"}));
    EXPECT_TRUE(owner->queue.idle());

    // Run empty, the next item starts a drain of its own.
    owner->add("d");
    executor.runReady();
    EXPECT_EQ(owner->handled->back(), "d");
    EXPECT_TRUE(owner->queue.idle());
}

TEST(OrderedQueueTest, AnItemQueuedFromInsideAHandlerComesAfterTheOnesAlreadyWaiting) {
    ManualExecutor executor;
    auto owner = std::make_shared<Owner>(executor);
    owner->add("then:x");
    owner->add("then:y");
    owner->add("b");
    executor.runReady();
    // After "then:x" the queue holds then:y, b, x; after "then:y" it holds b, x, y. New items join
    // the back and do not overtake "b".
    EXPECT_EQ(*owner->handled, (std::vector<std::string>{"then:x", "then:y", "b", "x", "y"}));
    EXPECT_EQ(owner->drains, 1);
    EXPECT_TRUE(owner->queue.idle());
}

TEST(OrderedQueueTest, TheDrainKeepsItsOwnerThroughAnItemButEndsWhenTheOwnerIsGone) {
    ManualExecutor executor;
    auto owner = std::make_shared<Owner>(executor);
    const auto handled = owner->handled;
    // This reference points into the owner and is valid only while the parked item keeps the owner
    // alive. Its last use is the resume below, before the run that lets the owner go.
    OneShot<bool>& parked = owner->parked;
    owner->add("wait");
    owner->add("b");
    executor.runReady();
    std::weak_ptr<Owner> weak = owner;
    owner.reset();
    EXPECT_FALSE(weak.expired());  // the item being handled holds it

    parked.resume(true);
    executor.runReady();
    EXPECT_TRUE(weak.expired());
    // Once "wait" is finished the drain gives up its hold, finds the owner gone and ends, so the
    // queued "b" is not handled.
    EXPECT_EQ(*handled, (std::vector<std::string>{"wait"}));
}

}  // namespace
}  // namespace kx
