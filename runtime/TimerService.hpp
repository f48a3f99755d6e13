#pragma once
// TimerService: the application's timers, on the steady clock, with one thread of their own
// that only waits for deadlines and posts what is due.

#include <condition_variable>
#include <thread>

#include "runtime/Timers.hpp"

namespace kx {

class TimerService final : public Timers {
  public:
    TimerService();
    ~TimerService() override;  // drops every pending timer
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    std::int64_t nowMs() const override;

  private:
    void deadlinesChanged() override;
    void loop();

    std::condition_variable changed_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace kx
