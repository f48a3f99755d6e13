#pragma once
// ManualTimers: test timers whose time moves only when the test advances it. Advancing jumps
// from deadline to deadline: at each it fires what is due on the test's ManualExecutor and runs
// that executor until idle, so work started by one timer may schedule the next. No real sleep.

#include <atomic>
#include <memory>

#include "runtime/ManualExecutor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class ManualTimers final : public Timers {
  public:
    explicit ManualTimers(ManualExecutor& executor, std::int64_t startMs = 0);

    std::int64_t nowMs() const override { return now_->load(); }

    void advanceTo(std::int64_t targetMs);
    void advanceBy(std::int64_t ms) { advanceTo(nowMs() + ms); }

    // A wall clock that reads wallAtStartMs when this service reads its start time and moves
    // with it. Unlike monotonicClock(), it stays valid after the service is gone.
    WallClock wallClock(std::int64_t wallAtStartMs) const;

  private:
    ManualExecutor& executor_;
    std::int64_t startMs_;
    std::shared_ptr<std::atomic<std::int64_t>> now_;
};

}  // namespace kx
