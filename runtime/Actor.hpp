#pragma once
// Actor: the base of a serialised object. Its state is touched only on its executor; its
// member coroutines (Task-returning member functions) run there, keep it alive while they
// exist and resume their callers on the callers' executors. Every co_await is a point where
// another operation of the same actor may run: after it, re-read the state and go on only if
// the same session is still active. Create actors with std::make_shared.
//
// Rules: coroutine parameters by value (a pointer to a service that outlives the work is a
// value); no capturing coroutine lambdas (named functions instead); no co_await inside a catch
// block (record the error, leave the handler, await the clean-up, rethrow); never hold a
// strong reference in a timer task across a suspension; shut down in order: end sessions,
// drain executors, stop timers, destroy executors.
//
// Example: a request that waits 10 s for its reply, and a heartbeat loop per session.
//
//   class Pinger final : public kx::Actor {
//   public:
//       Pinger(std::shared_ptr<kx::Executor> executor, kx::Timers* timers)
//           : Actor(std::move(executor)), timers_(timers) {}
//
//       kx::Task<std::optional<std::string>> ping(std::string text) {
//           std::uint64_t id = ++lastSession_;
//           session_ = Session{id, kx::CancelToken()};
//           kx::spawn(actorExecutor(), heartbeat(weakSelf(this), id, session_->cancel, timers_));
//           co_await send(std::move(text));                        // others may run here
//           if (!session_ || session_->id != id) co_return std::nullopt;  // superseded
//           if (buffered_) co_return std::exchange(buffered_, std::nullopt);
//           auto outcome = co_await reply_.waitFor(*timers_, 10'000);
//           if (std::holds_alternative<kx::TimedOut>(outcome)) co_return std::nullopt;
//           co_return std::get<0>(std::move(outcome));            // nullopt when ended
//       }
//       // A message handler, run on the executor (for example through an ActorBox).
//       void received(std::string reply) {
//           if (!reply_.resume(reply)) buffered_ = std::move(reply);  // early: keep the latest
//       }
//       void end() {
//           if (session_) session_->cancel.cancel();
//           session_.reset();
//           buffered_.reset();
//           reply_.resume(std::nullopt);                            // the neutral answer
//       }
//
//   private:
//       struct Session { std::uint64_t id; kx::CancelToken cancel; };
//       static kx::Task<> heartbeat(std::weak_ptr<Pinger> weak, std::uint64_t id,
//                                   kx::CancelToken cancel, kx::Timers* timers) {
//           while (co_await kx::sleepFor(*timers, 1'000, cancel)) {
//               auto self = weak.lock();                  // strong only until the next wait
//               if (!self || !self->session_ || self->session_->id != id) co_return;
//               self->sendHeartbeat();
//           }
//       }
//       kx::Task<> send(std::string text);
//       void sendHeartbeat();
//
//       kx::Timers* timers_;
//       std::uint64_t lastSession_ = 0;
//       std::optional<Session> session_;
//       kx::OneShot<std::optional<std::string>> reply_;
//       std::optional<std::string> buffered_;
//   };
//
//   auto pinger = std::make_shared<Pinger>(std::make_shared<kx::SerialExecutor>(), &timers);
//   kx::spawn(mainLoop, useReply(pinger));  // useReply awaits pinger->ping("hello")

#include <memory>
#include <utility>

#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/OneShot.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/Task.hpp"

namespace kx {

class Actor : public std::enable_shared_from_this<Actor> {
  public:
    explicit Actor(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    Executor& actorExecutor() const noexcept { return *executor_; }
    const std::shared_ptr<Executor>& sharedExecutor() const noexcept { return executor_; }

  protected:
    ~Actor() = default;

    // Typed references to the derived actor: weakSelf(this), sharedSelf(this).
    template <class Self>
    std::shared_ptr<Self> sharedSelf(Self* self) {
        return std::shared_ptr<Self>(shared_from_this(), self);
    }
    template <class Self>
    std::weak_ptr<Self> weakSelf(Self* self) {
        return sharedSelf(self);
    }

  private:
    std::shared_ptr<Executor> executor_;
};

}  // namespace kx
