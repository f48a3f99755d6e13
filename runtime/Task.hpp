#pragma once
// Task<T>: a lazy coroutine that hands its value or its exception to the one coroutine that
// awaits it. The awaiter resumes on the executor it was running on when it awaited.
//
// A member coroutine of an Actor (a Task-returning member function of a class derived from
// Actor) is recognised by its promise: it holds a strong reference to the actor for as long as
// the coroutine exists, starts on the actor's executor (hopping there by a post when awaited
// from elsewhere) and, when done, hands its caller back to the caller's executor.
//
// spawn(executor, task) starts a detached task on an executor; an exception escaping it
// terminates the program, so no failure can vanish unseen. spawnCatching(executor, task, what)
// is the form for fire-and-forget work whose errors are meant to be dropped: it catches what
// escapes and drops it with a runtime log line (RuntimeLog.hpp) naming what and the error.

#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/Executor.hpp"

namespace kx {

template <class T = void>
class Task;

namespace detail {

// The object of a member coroutine of an actor.
template <class Self>
concept ActorObject = requires(Self& self) {
    { self.actorExecutor() } -> std::same_as<Executor&>;
    self.shared_from_this();
};

struct TaskPromiseBase {
    TaskPromiseBase() = default;
    template <class Self, class... Args>
    requires ActorObject<Self>
    explicit TaskPromiseBase(Self& self, Args&...)
        : home(&self.actorExecutor()), keepAlive(self.shared_from_this()) {}

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
            TaskPromiseBase& promise = done.promise();
            Executor* back = promise.callerExecutor;
            if (back && back != Executor::current()) {
                back->post([caller = promise.continuation] { caller.resume(); });
                return std::noop_coroutine();
            }
            return promise.continuation;
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    std::coroutine_handle<> continuation;
    Executor* callerExecutor = nullptr;  // where the awaiter resumes; null: where the task ends
    Executor* home = nullptr;            // the actor's executor for an actor's member coroutine
    std::shared_ptr<const void> keepAlive;
    std::exception_ptr error;
};

template <class T>
struct TaskPromise : TaskPromiseBase {
    using TaskPromiseBase::TaskPromiseBase;
    Task<T> get_return_object() noexcept;
    void return_value(T value) { result.emplace(std::move(value)); }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
    std::optional<T> result;
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
    using TaskPromiseBase::TaskPromiseBase;
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
    void take() const {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
  public:
    using promise_type = detail::TaskPromise<T>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    auto operator co_await() && noexcept {
        struct Awaiter {
            std::coroutine_handle<promise_type> task;
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) {
                promise_type& promise = task.promise();
                promise.continuation = caller;
                promise.callerExecutor = Executor::current();
                if (promise.home && promise.home != promise.callerExecutor) {
                    promise.home->post([task = task] { task.resume(); });
                    return std::noop_coroutine();
                }
                return task;
            }
            T await_resume() { return task.promise().take(); }
        };
        return Awaiter{handle_};
    }

  private:
    friend promise_type;
    explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

    std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// Starts task on executor (by a post, never inline) and lets it run to its end on its own.
void spawn(Executor& executor, Task<void> task);
// The same, for work whose errors are dropped: the line reads "<what> dropped an error: <its
// what()>".
void spawnCatching(Executor& executor, Task<void> task, std::string what);

}  // namespace kx
