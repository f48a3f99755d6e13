#pragma once
// MainLoopExecutor: the executor of the application's main thread. The application either
// calls run() on that thread until stop(), or, inside another event loop, installs a wake-up
// that schedules a call of runReady() there whenever a job is posted.

#include <functional>

#include "runtime/ManualExecutor.hpp"

namespace kx {

class MainLoopExecutor final : public ManualExecutor {
  public:
    // Called on the posting thread after every post; set it before anything posts.
    void setWakeup(std::function<void()> wakeup) { wakeup_ = std::move(wakeup); }

    // Runs jobs as they are posted until stop(), then returns (jobs still queued stay queued).
    void run();
    // Makes run() return; callable from any thread, also before run().
    void stop();

  private:
    void posted() override;

    std::function<void()> wakeup_;
    bool stopped_ = false;  // guarded by mutex_
};

}  // namespace kx
