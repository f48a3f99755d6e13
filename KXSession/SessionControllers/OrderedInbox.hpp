#pragma once
// OrderedInbox: the one serial queue through which a session controller handles what reaches it
// from other threads (envelopes, path events, engine callbacks), strictly in arrival order. Each
// item may suspend; the next starts only when it has finished. An item's error is written to the
// owner's log and the queue goes on.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "runtime/Task.hpp"

namespace kx {

template <class Owner>
class OrderedInbox {
  public:
    using Item = std::function<Task<>(Owner&)>;

    // Queues an item; true when no drain runs, so the caller must start one.
    bool push(Item item) {
        items_.push_back(std::move(item));
        if (draining_) return false;
        draining_ = true;
        return true;
    }

    // Runs the items of the owner's `inbox` member one after the other while the owner lives.
    // `errorPrefix` starts the log line of an item that threw.
    static Task<> drain(std::weak_ptr<Owner> weak, OrderedInbox Owner::*inbox,
                        std::string errorPrefix) {
        while (true) {
            auto self = weak.lock();
            if (!self) co_return;
            OrderedInbox& queue = (*self).*inbox;
            if (queue.items_.empty()) {
                queue.draining_ = false;
                co_return;
            }
            Item item = std::move(queue.items_.front());
            queue.items_.pop_front();
            try {
                co_await item(*self);
            } catch (const std::exception& error) {
                self->log(errorPrefix + error.what());
            }
        }
    }

  private:
    std::deque<Item> items_;
    bool draining_ = false;
};

}  // namespace kx
