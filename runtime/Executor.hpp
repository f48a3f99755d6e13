#pragma once
// Executor: a serial queue of jobs. Jobs posted to one executor run one at a time in the order
// they were posted. Coroutines of this kit always resume on the executor they suspended on, by
// a post to it: nothing resumes a waiter before the job that parked it has returned.
// Executors must outlive everything that may still post to them (shut down in order: end
// operations, drain, stop timers, destroy executors); a worker thread that may end after its
// executor is gone holds it weakly when it is owned by shared_ptr (weak_from_this()).

#include <coroutine>
#include <functional>
#include <memory>

namespace kx {

class Executor : public std::enable_shared_from_this<Executor> {
  public:
    using Job = std::function<void()>;

    virtual ~Executor() = default;

    // Queues job; callable from any thread.
    virtual void post(Job job) = 0;

    // The executor running the calling job, or null outside any executor.
    static Executor* current() noexcept;

    // co_await executor.schedule(): continue on this executor, always by posting.
    auto schedule() noexcept {
        struct Hop {
            Executor* executor;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) const {
                executor->post([handle] { handle.resume(); });
            }
            void await_resume() const noexcept {}
        };
        return Hop{this};
    }

  protected:
    // Runs one job as executor `as` (only its address is used); an exception escaping a job
    // terminates.
    static void runJob(Executor* as, Job& job) noexcept;
};

}  // namespace kx
