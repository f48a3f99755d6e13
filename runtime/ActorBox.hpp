#pragma once
// ActorBox<X>: how a raw thread (an I/O loop, a library callback) reaches an actor. It holds a
// lock, a weak reference to the current actor and that actor's executor; post() queues a call
// on the executor that runs only if the actor still exists. The foreign thread never holds a
// strong reference, so an actor is never destroyed there. Posts keep their order.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/Executor.hpp"

namespace kx {

template <class X>
class ActorBox {
  public:
    void set(const std::shared_ptr<X>& actor) {
        std::lock_guard lock(mutex_);
        actor_ = actor;
        executor_ = actor ? actor->sharedExecutor() : nullptr;
    }
    void clear() { set(nullptr); }

    // Queues call(actor) on the actor's executor; false when the box is empty. The call is
    // dropped if the actor is gone by the time it would run.
    bool post(std::function<void(X&)> call) const {
        std::weak_ptr<X> actor;
        std::shared_ptr<Executor> executor;
        {
            std::lock_guard lock(mutex_);
            actor = actor_;
            executor = executor_;
        }
        if (!executor) return false;
        executor->post([actor = std::move(actor), call = std::move(call)] {
            if (auto alive = actor.lock()) call(*alive);
        });
        return true;
    }

  private:
    mutable std::mutex mutex_;
    std::weak_ptr<X> actor_;
    std::shared_ptr<Executor> executor_;
};

}  // namespace kx
