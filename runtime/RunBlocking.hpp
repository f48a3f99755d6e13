#pragma once
// runBlocking(fn): co_await it to run a blocking function (a DNS lookup, a STUN
// classification, a punch run) on a named worker thread of a BlockingWorkers registry, and go
// on with fn's value, or its exception, on the executor the coroutine awaited on: by a post,
// never on the worker.
//
//   Task<NatMappingInfo> Probe::classify(std::vector<STUNTarget> targets) {
//       auto socket = socket_;  // shared: the worker owns what it touches
//       NatMappingInfo info = co_await kx::runBlocking(
//           [socket, targets] { return NATClassifier::classify(targets, *socket, 550); },
//           "stun-classify");
//       ...  // back on the actor's executor
//   }
//
// fn is moved to the worker, runs there and is destroyed there before the result is posted:
// capture by value or shared_ptr, never a reference to the coroutine's locals or the actor
// itself (the worker never holds the actor, so it is never destroyed on the worker). When the
// awaiting coroutine is gone by the time the work ends (its frame destroyed), or its executor
// is (one owned by shared_ptr and released), the result is dropped on the worker and nothing
// it would have touched is. Awaiting needs an executor (Executor::current()).

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/BlockingWorkers.hpp"
#include "runtime/Executor.hpp"

namespace kx {

template <class Fn>
class [[nodiscard]] RunBlocking {
    using Result = std::invoke_result_t<Fn&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    struct State {
        std::mutex mutex;
        std::coroutine_handle<> waiter;  // empty unless parked; cleared when the frame goes
        std::optional<Stored> value;     // written by the worker before it posts
        std::exception_ptr error;
    };

  public:
    RunBlocking(Fn fn, std::string threadName, BlockingWorkers& workers)
        : fn_(std::move(fn)), threadName_(std::move(threadName)), workers_(workers) {}
    RunBlocking(const RunBlocking&) = delete;
    RunBlocking& operator=(const RunBlocking&) = delete;
    // A frame destroyed while it waits: the worker finds no waiter and drops its result.
    ~RunBlocking() {
        std::lock_guard lock(state_->mutex);
        state_->waiter = {};
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        Executor* executor = Executor::current();
        if (!executor) throw std::logic_error("runBlocking: awaited outside an executor");
        std::weak_ptr<Executor> weakExecutor = executor->weak_from_this();
        const std::weak_ptr<Executor> none;
        const bool shared = weakExecutor.owner_before(none) || none.owner_before(weakExecutor);
        {
            std::lock_guard lock(state_->mutex);
            state_->waiter = handle;
        }
        // The resume is posted to this executor, so it runs only after this job has returned.
        try {
            workers_.start(threadName_, [state = state_, fn = std::optional<Fn>(std::move(fn_)),
                                         executor, weakExecutor, shared]() mutable {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        (*fn)();
                        state->value.emplace();
                    } else {
                        state->value.emplace((*fn)());
                    }
                } catch (...) {
                    state->error = std::current_exception();
                }
                fn.reset();
                auto resume = [state] {
                    std::coroutine_handle<> waiter;
                    {
                        std::lock_guard lock(state->mutex);
                        waiter = std::exchange(state->waiter, {});
                    }
                    if (waiter) waiter.resume();
                };
                if (!shared)
                    executor->post(std::move(resume));
                else if (auto alive = weakExecutor.lock())
                    alive->post(std::move(resume));
            });
        } catch (...) {
            std::lock_guard lock(state_->mutex);
            state_->waiter = {};
            throw;
        }
    }
    Result await_resume() {
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<Result>) return std::move(*state_->value);
    }

  private:
    Fn fn_;
    std::string threadName_;
    BlockingWorkers& workers_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// threadName: the worker's name (at most 15 characters are kept).
template <class Fn>
RunBlocking<Fn> runBlocking(Fn fn, std::string threadName = "blocking",
                            BlockingWorkers& workers = BlockingWorkers::shared()) {
    return RunBlocking<Fn>(std::move(fn), std::move(threadName), workers);
}

}  // namespace kx
