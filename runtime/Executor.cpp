/*
 * Records, per thread, which executor is running a job.
 */
#include "runtime/Executor.hpp"

namespace kx {

namespace {
thread_local Executor* currentExecutor = nullptr;
}

Executor* Executor::current() noexcept {
    return currentExecutor;
}

void Executor::runJob(Executor* as, Job& job) noexcept {
    Executor* outer = currentExecutor;
    currentExecutor = as;
    job();
    // Restoring rather than clearing keeps the outer job's executor right after a nested run.
    currentExecutor = outer;
}

}  // namespace kx
