#pragma once
// withDeadline(task, timers, ms): co_await it for task's result, or DeadlineExceeded once ms
// have passed on timers; for awaited sends during teardown that must never hang a session end
// behind a stalled connection. task's own exception passes through unchanged. A result and
// the deadline in the same instant still give one outcome: whichever comes first.
//
// task starts at once, as its own spawned task on the awaiting executor; when the deadline
// wins, it runs on to its end unobserved and its result or exception is dropped, so what it
// touches must outlive it as for any spawned task. Awaiting needs an executor.

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/OneShot.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class DeadlineExceeded final : public std::exception {
  public:
    explicit DeadlineExceeded(std::int64_t ms)
        : ms_(ms), description_("Deadline exceeded after " + std::to_string(ms) + " ms") {}
    std::int64_t ms() const noexcept { return ms_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    std::int64_t ms_;
    std::string description_;
};

namespace detail {

template <class T>
struct DeadlineOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
};

template <class T>
Task<> deliverBeforeDeadline(Task<T> task,
                             typename OneShot<DeadlineOutcome<T>>::Producer producer) {
    DeadlineOutcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value.emplace();
        } else {
            outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    producer.resume(std::move(outcome));  // false when the deadline came first: dropped
}

template <class T>
Task<T> raceDeadline(Task<T> task, Timers* timers, std::int64_t ms) {
    Executor* executor = Executor::current();
    if (!executor) throw std::logic_error("withDeadline: awaited outside an executor");
    OneShot<DeadlineOutcome<T>> done;
    // Posted: it starts only after the wait below is parked.
    spawn(*executor, deliverBeforeDeadline(std::move(task), done.producer()));
    auto outcome = co_await done.waitFor(*timers, ms);
    if (std::holds_alternative<TimedOut>(outcome)) throw DeadlineExceeded(ms);
    DeadlineOutcome<T>& result = std::get<0>(outcome);
    if (result.error) std::rethrow_exception(result.error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*result.value);
}

}  // namespace detail

template <class T>
Task<T> withDeadline(Task<T> task, Timers& timers, std::int64_t ms) {
    return detail::raceDeadline(std::move(task), &timers, ms);
}

}  // namespace kx
