#pragma once
// WallClock, MonotonicClock: time passed in as values, so that every user of time can be
// driven by a test. A wall clock reads milliseconds since 1970 (wire timestamps, statistics);
// a monotonic clock reads milliseconds on the steady clock (waits, deadlines). The two are
// distinct types so one cannot be handed where the other is meant.

#include <cstdint>
#include <functional>
#include <utility>

namespace kx {

template <class Tag>
class ClockValue {
  public:
    explicit ClockValue(std::function<std::int64_t()> read) : read_(std::move(read)) {}
    std::int64_t operator()() const { return read_(); }

  private:
    std::function<std::int64_t()> read_;
};

using WallClock = ClockValue<struct WallClockTag>;
using MonotonicClock = ClockValue<struct MonotonicClockTag>;

// The system's clocks: real time since 1970 and the steady clock.
WallClock systemWallClock();
MonotonicClock steadyMonotonicClock();

}  // namespace kx
