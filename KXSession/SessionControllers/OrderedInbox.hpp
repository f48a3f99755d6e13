#pragma once
// OrderedInbox: a serial queue through which a session controller handles what reaches it
// from other threads (envelopes, path events, engine callbacks), strictly in arrival order. Each
// item may suspend; the next starts only when it has finished. An item's error is written to the
// owner's log and the queue goes on.
//
// SourceOrderedInboxes: one such queue per source (signaling, each data channel, path events,
// engine callbacks). Items of one source keep their order; an item that waits holds up only
// its own source, so the handlers re-check their state after every wait. A source's queue is
// dropped once it has run empty.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "runtime/OrderedQueue.hpp"
#include "runtime/Task.hpp"

namespace kx {

template <class Owner>
class OrderedInbox {
  public:
    using Item = std::function<Task<>(Owner&)>;

    // Queues an item; true when no drain runs, so the caller must start one.
    bool push(Item item) { return queue_.push(std::move(item)); }
    bool empty() const { return queue_.empty(); }

    // Runs the items of the owner's `inbox` member one after the other while the owner lives.
    // `errorPrefix` starts the log line of an item that threw.
    static Task<> drain(std::weak_ptr<Owner> weak, OrderedInbox Owner::*inbox,
                        std::string errorPrefix) {
        return drainWith(
            std::move(weak), [inbox](Owner& owner) { return &(owner.*inbox); },
            std::move(errorPrefix));
    }

    // The same loop for a queue the owner keeps elsewhere: `locate` finds it again before every
    // item, and answers nullptr when the queue is gone (which ends the drain).
    template <class Locate>
    static Task<> drainWith(std::weak_ptr<Owner> weak, Locate locate, std::string errorPrefix) {
        return OrderedQueue<Item>::drainWith(
            std::move(weak),
            [locate](Owner& owner) -> OrderedQueue<Item>* {
                OrderedInbox* inbox = locate(owner);
                return inbox ? &inbox->queue_ : nullptr;
            },
            [errorPrefix = std::move(errorPrefix)](Owner& owner, Item item) {
                return runLogged(owner, std::move(item), errorPrefix);
            });
    }

  private:
    static Task<> runLogged(Owner& owner, Item item, std::string errorPrefix) {
        try {
            co_await item(owner);
        } catch (const std::exception& error) {
            owner.log(errorPrefix + error.what());
        }
    }

    OrderedQueue<Item> queue_;
};

template <class Owner>
class SourceOrderedInboxes {
  public:
    using Item = typename OrderedInbox<Owner>::Item;

    // Queues an item of that source; true when the caller must start drain for the source.
    bool push(const std::string& source, Item item) {
        return queues_[source].push(std::move(item));
    }
    std::size_t sourceCount() const { return queues_.size(); }

    static Task<> drain(std::weak_ptr<Owner> weak, SourceOrderedInboxes Owner::*inboxes,
                        std::string source, std::string errorPrefix) {
        return OrderedInbox<Owner>::drainWith(
            std::move(weak),
            [inboxes, source = std::move(source)](Owner& owner) -> OrderedInbox<Owner>* {
                auto& queues = (owner.*inboxes).queues_;
                auto it = queues.find(source);
                if (it == queues.end()) return nullptr;
                if (it->second.empty()) {
                    queues.erase(it);
                    return nullptr;
                }
                return &it->second;
            },
            std::move(errorPrefix));
    }

  private:
    std::map<std::string, OrderedInbox<Owner>> queues_;
};

}  // namespace kx
