#include "runtime/Task.hpp"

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

}  // namespace

void spawn(Executor& executor, Task<void> task) {
    runDetached(&executor, std::move(task));
}

}  // namespace kx
