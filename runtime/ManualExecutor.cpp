/*
 * Keeps jobs in a mutex-guarded queue and runs them on whichever thread calls runOne().
 */
#include "runtime/ManualExecutor.hpp"

namespace kx {

void ManualExecutor::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    jobPosted_.notify_all();
    posted();
}

std::size_t ManualExecutor::runReady() {
    std::size_t count = 0;
    while (runOne()) ++count;
    return count;
}

bool ManualExecutor::runOne() {
    Job job;
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // Runs with the mutex released, because the job may itself call post(), which locks it again.
    runJob(this, job);
    return true;
}

std::size_t ManualExecutor::pendingJobs() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

}  // namespace kx
