#pragma once
// Readings of the system's monotonic uptime clock, for elapsed times and deadlines inside
// the process. It does not jump when the wall clock is changed and does not advance while
// the machine is suspended. The wire keeps wall-clock milliseconds since the Unix epoch.

#include <cstdint>

namespace kx {

class MonotonicClock {
  public:
    MonotonicClock() = delete;

    static std::uint64_t nowNanoseconds() noexcept;
    static std::uint64_t nowMicroseconds() noexcept { return nowNanoseconds() / 1'000; }
    static std::uint64_t nowMilliseconds() noexcept { return nowNanoseconds() / 1'000'000; }
    static double nowSeconds() noexcept { return static_cast<double>(nowNanoseconds()) / 1e9; }
};

}  // namespace kx
