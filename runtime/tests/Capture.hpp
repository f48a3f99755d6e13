#pragma once
// Test helper: a detached task that awaits a task and records its one outcome.

#include <exception>
#include <optional>

#include "runtime/Task.hpp"

namespace kx::test {

template <class T>
struct Captured {
    std::optional<T> value;
    std::exception_ptr error;
    int resumptions = 0;
    Executor* resumedOn = nullptr;
};

template <class T>
Task<> captureInto(Task<T> task, Captured<T>* out) {
    std::exception_ptr error;
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    out->error = error;
    out->resumedOn = Executor::current();
    ++out->resumptions;
}

// Starts task on executor and records its outcome in out.
template <class T>
void capture(Executor& executor, Task<T> task, Captured<T>& out) {
    spawn(executor, captureInto(std::move(task), &out));
}

}  // namespace kx::test
