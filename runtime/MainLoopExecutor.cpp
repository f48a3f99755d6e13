/*
 * Sleeps until a job or a stop request arrives, running one job per turn.
 */
#include "runtime/MainLoopExecutor.hpp"

namespace kx {

void MainLoopExecutor::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            jobPosted_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
            if (stopped_) {
                // Consumed here, so a stop() made before run() ends only that run.
                stopped_ = false;
                return;
            }
        }
        runOne();
    }
}

void MainLoopExecutor::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    jobPosted_.notify_all();
}

void MainLoopExecutor::posted() {
    if (wakeup_) wakeup_();
}

}  // namespace kx
