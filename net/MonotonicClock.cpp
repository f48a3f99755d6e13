#include "net/MonotonicClock.hpp"

#include <time.h>

namespace kx {

std::uint64_t MonotonicClock::nowNanoseconds() noexcept {
    // CLOCK_MONOTONIC stops during suspend, like the uptime clock the network code expects.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace kx
