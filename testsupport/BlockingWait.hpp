#pragma once
// blockingWait(task): runs a task from a plain thread (a test body, a program's main) and
// waits for its value or exception. The task is awaited from a serial executor of its own, so
// actors it calls hand their answers back there.

#include <future>
#include <utility>

#include "runtime/Executor.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/Task.hpp"

namespace kx::testing {

namespace detail {
template <class T>
Task<void> deliverTo(Task<T> task, std::promise<T>* promise) {
    std::exception_ptr error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise->set_value();
        } else {
            promise->set_value(co_await std::move(task));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) promise->set_exception(error);
}
}  // namespace detail

template <class T>
T blockingWait(Task<T> task) {
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    {
        SerialExecutor waiter("com.vantorix.wait");
        spawn(waiter, detail::deliverTo(std::move(task), &promise));
        future.wait();
    }
    return future.get();
}

// The same from a plain thread, with the task run on an executor the caller already has (whose
// actors and callbacks should resume there).
template <class T>
T blockingWait(Executor& executor, Task<T> task) {
    std::promise<T> promise;
    std::future<T> future = promise.get_future();
    spawn(executor, detail::deliverTo(std::move(task), &promise));
    return future.get();
}

}  // namespace kx::testing
