#pragma once
// Timers: one-shot timers on a monotonic millisecond clock. A due timer's callback is posted
// to the executor named when it was scheduled; it never runs on a timer thread. Timers with
// equal deadlines fire in no defined order. Stopping timers (destroying them) drops every
// pending timer, so end the work that waits on them first.
// TimerService is the real one (steady clock, own thread); ManualTimers is the test one.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/Clock.hpp"
#include "runtime/Executor.hpp"

namespace kx {

class Timers {
  public:
    using TimerId = std::uint64_t;  // never 0

    virtual ~Timers() = default;

    virtual std::int64_t nowMs() const = 0;
    // This service's time as a clock value; the service must outlive it.
    MonotonicClock monotonicClock() const {
        return MonotonicClock([this] { return nowMs(); });
    }

    // Posts fire to executor once delayMs (at least 0) have passed.
    TimerId schedule(Executor& executor, std::int64_t delayMs, std::function<void()> fire);
    // True when the timer was still pending and will not fire.
    bool cancel(TimerId id);
    std::size_t pendingTimers() const;

  protected:
    struct Due {
        Executor* executor;
        std::function<void()> fire;
    };
    virtual void deadlinesChanged() {}
    // Callers hold mutex_.
    std::optional<std::int64_t> earliestDeadline() const;
    std::vector<Due> takeDue(std::int64_t now);
    static void post(std::vector<Due> due);

    mutable std::mutex mutex_;

  private:
    std::map<std::pair<std::int64_t, TimerId>, Due> byDeadline_;
    std::map<TimerId, std::int64_t> deadlineOf_;
    TimerId nextId_ = 1;
};

}  // namespace kx
