#pragma once
// The clamp of a configured duration, shared by the session controllers' configurations.

#include <algorithm>
#include <cmath>

namespace kx::sessionconfig {

constexpr double kMaxDurationSeconds = 24.0 * 3600.0;

// An absent (not finite) or negative duration takes its default; none is longer than a day.
inline double duration(double value, double fallback) {
    if (!std::isfinite(value) || value < 0) value = fallback;
    return std::min(value, kMaxDurationSeconds);
}

}  // namespace kx::sessionconfig
