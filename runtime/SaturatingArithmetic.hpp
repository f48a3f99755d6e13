#pragma once
// Signed 64-bit millisecond arithmetic that clamps to the type's range instead of overflowing,
// for wherever a time that came from outside (a server's clock, a peer's timestamp) meets a
// local one: such a value may be anything, INT64_MIN and INT64_MAX included.
//
//   std::int64_t offset = saturatingSub(serverTimeMs, localWallMs);
//   if (absoluteDistance(serverTimeMs, localWallMs) > limit) return;  // implausible

#include <cstdint>
#include <limits>

namespace kx {

// a + b, or the nearest end of the range when the sum does not fit.
constexpr std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// a - b, or the nearest end of the range when the difference does not fit.
constexpr std::int64_t saturatingSub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    return difference;
}

// |a - b|, exact for every pair (it always fits in 64 unsigned bits).
constexpr std::uint64_t absoluteDistance(std::int64_t a, std::int64_t b) noexcept {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    return a >= b ? ua - ub : ub - ua;
}

}  // namespace kx
