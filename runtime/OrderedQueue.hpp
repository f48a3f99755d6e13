#pragma once
// OrderedQueue: items handled one after the other on their owner's executor. The first item
// queued while no drain runs starts one; the drain holds its owner only while it lives and
// handles each item to its end (an item may suspend) before it takes the next, so items queued
// meanwhile keep their order. Nothing here is thread-safe: queue and drain on one executor.

#include <deque>
#include <memory>
#include <utility>

#include "runtime/Task.hpp"

namespace kx {

template <class Item>
class OrderedQueue {
  public:
    // Queues an item; true when no drain runs, so the caller must start one.
    bool push(Item item) {
        items_.push_back(std::move(item));
        return startDrain();
    }
    // For a caller that merges or drops queued items itself before it calls startDrain.
    std::deque<Item>& items() { return items_; }
    const std::deque<Item>& items() const { return items_; }
    // True when no drain runs, and marks one as running: the caller must start it.
    bool startDrain() {
        if (draining_) return false;
        draining_ = true;
        return true;
    }
    bool empty() const { return items_.empty(); }
    // Nothing queued and nothing being handled.
    bool idle() const { return !draining_ && items_.empty(); }

    // Hands the items of the owner's `queue` member to `handle`, one after the other, while the
    // owner lives. `handle` deals with its items' errors: one that escapes ends the drain.
    template <class Owner>
    static Task<> drain(std::weak_ptr<Owner> weak, OrderedQueue Owner::*queue,
                        Task<> (Owner::*handle)(Item)) {
        return drainWith(
            std::move(weak), [queue](Owner& owner) { return &(owner.*queue); },
            [handle](Owner& owner, Item item) { return (owner.*handle)(std::move(item)); });
    }

    // The same loop for a queue the owner keeps elsewhere: `locate(owner)` finds it again before
    // every item and answers nullptr once it is gone, which ends the drain; `handle(owner, item)`
    // returns the task that handles one item.
    template <class Owner, class Locate, class Handle>
    static Task<> drainWith(std::weak_ptr<Owner> weak, Locate locate, Handle handle) {
        while (true) {
            auto self = weak.lock();
            if (!self) co_return;
            OrderedQueue* queue = locate(*self);
            if (!queue) co_return;
            if (queue->items_.empty()) {
                queue->draining_ = false;
                co_return;
            }
            Item item = std::move(queue->items_.front());
            queue->items_.pop_front();
            co_await handle(*self, std::move(item));
        }
    }

  private:
    std::deque<Item> items_;
    bool draining_ = false;
};

}  // namespace kx
