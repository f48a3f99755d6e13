#pragma once
// OneShot<T>: a one-shot resume handle for one waiting coroutine. A waiter parks itself with
// co_await wait() (or waitFor(timers, ms), which gives the value or TimedOut); whoever
// produces the result calls resume(value), which takes the handle out and resumes the waiter
// exactly once, by a post to the waiter's executor, never inline. A producer that finds no
// waiter (too early or too late) gets false. A deadline and a value in the same instant still
// resume once: the first to take the handle wins.
//
// Room for one early message is a std::optional<T> beside it, owned by the actor:
//   if (!waiter_.resume(msg)) buffered_ = std::move(msg);   // a later one replaces it
// Ending the work resumes the waiter with a neutral answer.
//
// One waiter at a time; parking a second one throws std::logic_error. Waiting needs an
// executor (Executor::current()). Thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};

template <class T>
class OneShot {
    using Outcome = std::variant<T, TimedOut>;

    struct State {
        std::mutex mutex;
        std::coroutine_handle<> waiter;  // empty unless a coroutine is parked
        Executor* executor = nullptr;
        std::uint64_t generation = 0;  // counts waits, so a stale deadline finds nothing
        std::optional<Outcome> outcome;

        bool deliver(Outcome outcome, std::optional<std::uint64_t> ofWait = std::nullopt) {
            std::coroutine_handle<> handle;
            Executor* target;
            {
                std::lock_guard lock(mutex);
                if (!waiter || (ofWait && *ofWait != generation)) return false;
                handle = std::exchange(waiter, {});
                target = executor;
                this->outcome.emplace(std::move(outcome));
            }
            target->post([handle] { handle.resume(); });
            return true;
        }
    };

    template <bool timed>
    struct Awaiter {
        std::shared_ptr<State> state;
        Timers* timers = nullptr;
        std::int64_t delayMs = 0;
        Timers::TimerId timer = 0;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            Executor* executor = Executor::current();
            if (!executor) throw std::logic_error("OneShot: waiting outside an executor");
            std::uint64_t generation;
            {
                std::lock_guard lock(state->mutex);
                if (state->waiter) throw std::logic_error("OneShot: a waiter is already parked");
                generation = ++state->generation;
            }
            // The deadline is posted to this same executor, so it cannot run before the
            // waiter is parked below and this job has returned.
            if constexpr (timed)
                timer = timers->schedule(*executor, delayMs,
                                         [weak = std::weak_ptr<State>(state), generation] {
                                             if (auto alive = weak.lock())
                                                 alive->deliver(TimedOut{}, generation);
                                         });
            std::lock_guard lock(state->mutex);
            state->waiter = handle;
            state->executor = executor;
        }
        auto await_resume() {
            if constexpr (timed) timers->cancel(timer);
            Outcome outcome = std::move(*state->outcome);
            state->outcome.reset();
            if constexpr (timed)
                return outcome;
            else
                return std::get<T>(std::move(outcome));
        }
    };

  public:
    using Wait = Awaiter<false>;
    using TimedWait = Awaiter<true>;

    // A copyable way to resume this OneShot's waiter, for callbacks that may outlive it.
    class Producer {
      public:
        bool resume(T value) const {
            auto alive = state_.lock();
            return alive && alive->deliver(Outcome(std::in_place_index<0>, std::move(value)));
        }

      private:
        friend OneShot;
        explicit Producer(std::weak_ptr<State> state) : state_(std::move(state)) {}
        std::weak_ptr<State> state_;
    };

    OneShot() = default;
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    // co_await wait(): the value.
    Wait wait() { return {state_}; }
    // co_await waitFor(timers, ms): the value, or TimedOut once ms have passed on timers.
    TimedWait waitFor(Timers& timers, std::int64_t ms) { return {state_, &timers, ms}; }

    // Resumes the parked waiter with value; false when none is parked.
    bool resume(T value) {
        return state_->deliver(Outcome(std::in_place_index<0>, std::move(value)));
    }

    Producer producer() const { return Producer(state_); }

    bool isWaiting() const {
        std::lock_guard lock(state_->mutex);
        return static_cast<bool>(state_->waiter);
    }

  private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kx
