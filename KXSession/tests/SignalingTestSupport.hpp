#pragma once
// Test helpers for actors that meet real sockets: an executor the test thread drives while it
// waits for I/O, and a blocking wait for a task on an executor with a thread of its own.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "runtime/ManualExecutor.hpp"
#include "runtime/Task.hpp"

namespace kx::test {

// A ManualExecutor that the test thread runs until a condition holds, sleeping only while no
// job is queued (jobs from I/O threads wake it).
class PumpedExecutor final : public ManualExecutor {
  public:
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            runReady();
            if (condition()) return true;
            std::unique_lock lock(mutex_);
            if (!jobPosted_.wait_until(lock, deadline, [this] { return !jobs_.empty(); })) {
                lock.unlock();
                runReady();
                return condition();
            }
        }
    }
    // Waits, running nothing, until at least count jobs are queued; false after timeout.
    bool waitForQueued(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return jobPosted_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
    }
};

namespace detail {
template <class T>
struct Result {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
};
template <class T>
Task<> capture(Task<T> task, std::shared_ptr<Result<T>> out, std::function<void()> finished) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value.emplace(true);
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (finished) finished();
}
template <class T>
T unwrap(Result<T>& result) {
    if (result.error) std::rethrow_exception(result.error);
    if constexpr (!std::is_void_v<T>) return std::move(*result.value);
}
}  // namespace detail

// Runs the task on the pumped executor until it ends; throws std::runtime_error after timeout.
template <class T>
T await(PumpedExecutor& executor, Task<T> task,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto result = std::make_shared<detail::Result<T>>();
    spawn(executor, detail::capture(std::move(task), result, {}));
    if (!executor.runUntil([&] { return result->done; }, timeout))
        throw std::runtime_error("task did not finish in time");
    return detail::unwrap(*result);
}

// Starts the task on an executor with its own thread and waits for it.
template <class T>
T blockOn(Executor& executor, Task<T> task) {
    auto result = std::make_shared<detail::Result<T>>();
    auto finished = std::make_shared<std::promise<void>>();
    auto ended = finished->get_future();
    spawn(executor,
          detail::capture(std::move(task), result, [finished] { finished->set_value(); }));
    if (ended.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw std::runtime_error("task did not finish in time");
    return detail::unwrap(*result);
}

}  // namespace kx::test
