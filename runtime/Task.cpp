/*
 * Runs tasks that no coroutine awaits. spawn hands the task to a wrapper coroutine whose frame
 * owns it until it ends, and the wrapper moves to the executor before awaiting it. spawnCatching
 * adds a layer between the two that logs an escaping exception before it can reach the wrapper,
 * where it would terminate the program.
 */
#include "runtime/Task.hpp"

#include "runtime/RuntimeLog.hpp"

namespace kx {

namespace {

// A coroutine that nobody awaits: it frees itself at its end; an exception terminates.
struct Detached {
    struct promise_type {
        Detached get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        [[noreturn]] void unhandled_exception() const noexcept { std::terminate(); }
    };
};

Detached runDetached(Executor* executor, Task<void> task) {
    co_await executor->schedule();
    co_await std::move(task);
}

Task<> catching(Task<void> task, std::string what) {
    std::exception_ptr error;
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) runtimeLog(what + " dropped an error: " + describeException(error));
}

}  // namespace

void spawn(Executor& executor, Task<void> task) {
    runDetached(&executor, std::move(task));
}

void spawnCatching(Executor& executor, Task<void> task, std::string what) {
    spawn(executor, catching(std::move(task), std::move(what)));
}

}  // namespace kx
