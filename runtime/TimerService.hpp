#pragma once
// TimerService: the application's timers, with one thread of their own that only waits for
// deadlines (a timerfd) and posts what is due. Two clocks:
// - monotonic (CLOCK_MONOTONIC, the steady clock): waits and time-outs, which stand still
//   while the machine sleeps;
// - continuous (CLOCK_BOOTTIME): periodic work that must keep counting across a sleep (the
//   signaling heartbeat, watchdogs, statistics), so a wake-up finds its overdue timers due.
// nowMs() reads the service's own clock.

#include <thread>

#include "runtime/Timers.hpp"

namespace kx {

enum class TimerClock { monotonic, continuous };

class TimerService final : public Timers {
  public:
    explicit TimerService(TimerClock clock = TimerClock::monotonic);
    ~TimerService() override;  // drops every pending timer
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    TimerClock clock() const noexcept { return clock_; }
    std::int64_t nowMs() const override;

  private:
    void deadlinesChanged() override;
    void loop();

    TimerClock clock_;
    int clockId_;
    int timerFd_;
    int wakeFd_;             // an eventfd: deadlines changed or stopping
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace kx
