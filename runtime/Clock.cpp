/*
 * Both clocks come from one template that reads a std::chrono clock and truncates to whole
 * milliseconds, so 1999 microseconds read as 1.
 */
#include "runtime/Clock.hpp"

#include <chrono>

namespace kx {

namespace {
template <class SourceClock>
std::int64_t millisecondsOf() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               SourceClock::now().time_since_epoch())
        .count();
}
}  // namespace

WallClock systemWallClock() {
    return WallClock(&millisecondsOf<std::chrono::system_clock>);
}

MonotonicClock steadyMonotonicClock() {
    return MonotonicClock(&millisecondsOf<std::chrono::steady_clock>);
}

}  // namespace kx
