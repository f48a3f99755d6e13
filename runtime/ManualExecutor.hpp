#pragma once
// ManualExecutor: an executor whose jobs run only when its owner says so, on the owner's
// thread. Tests drive actors with it (runReady()); the main-loop executor builds on it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "runtime/Executor.hpp"

namespace kx {

class ManualExecutor : public Executor {
  public:
    ManualExecutor() = default;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    void post(Job job) override;

    // Runs jobs until none is queued, including those posted meanwhile; answers how many ran.
    std::size_t runReady();
    // Runs the oldest queued job, if any.
    bool runOne();
    std::size_t pendingJobs() const;

  protected:
    virtual void posted() {}

    mutable std::mutex mutex_;
    std::condition_variable jobPosted_;
    std::deque<Job> jobs_;
};

}  // namespace kx
