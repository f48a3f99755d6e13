#pragma once
// sleepFor(timers, ms, token): co_await it to pause a coroutine for ms on timers. Answers true
// when the full time passed and false when token was (or is already) cancelled; a cancel wakes
// the sleeper at once. For session timers and loops whose interrupted sleep is ignored.
//
// sleepOrThrow(timers, ms, token): the same sleep for operations that end with the cancellation
// error: it throws Cancelled instead of answering false.

#include <cstdint>
#include <optional>
#include <variant>

#include "runtime/CancelToken.hpp"
#include "runtime/OneShot.hpp"

namespace kx {

class SleepFor {
  public:
    SleepFor(Timers& timers, std::int64_t ms, CancelToken token)
        : timers_(timers), ms_(ms), token_(std::move(token)) {}

    bool await_ready() const { return token_.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle) {
        inner_.emplace(wake_.waitFor(timers_, ms_));
        inner_->await_suspend(handle);
        // Registered after parking, so a cancel in between still finds the waiter.
        cancelId_ =
            token_.onCancel([producer = wake_.producer()] { producer.resume(std::monostate{}); });
    }
    bool await_resume() {
        if (!inner_) return false;
        token_.removeCallback(cancelId_);
        return std::holds_alternative<TimedOut>(inner_->await_resume());
    }

  private:
    Timers& timers_;
    std::int64_t ms_;
    CancelToken token_;
    OneShot<std::monostate> wake_;
    std::optional<OneShot<std::monostate>::TimedWait> inner_;
    CancelToken::CallbackId cancelId_ = 0;
};

inline SleepFor sleepFor(Timers& timers, std::int64_t ms, CancelToken token) {
    return SleepFor(timers, ms, std::move(token));
}

class SleepOrThrow {
  public:
    SleepOrThrow(Timers& timers, std::int64_t ms, CancelToken token)
        : sleep_(timers, ms, std::move(token)) {}

    bool await_ready() const { return sleep_.await_ready(); }
    void await_suspend(std::coroutine_handle<> handle) { sleep_.await_suspend(handle); }
    void await_resume() {
        if (!sleep_.await_resume()) throw Cancelled();
    }

  private:
    SleepFor sleep_;
};

inline SleepOrThrow sleepOrThrow(Timers& timers, std::int64_t ms, CancelToken token) {
    return SleepOrThrow(timers, ms, std::move(token));
}

}  // namespace kx
