#pragma once
// Text forms of a wall-clock time (ms since 1970) in UTC, for log lines and file names.

#include <cstdint>
#include <string>

namespace kx::UTCTimeText {

// "2025-01-02T03:04:05.678Z"
std::string iso8601(std::int64_t unixMs);
// "20250102-030405"
std::string compact(std::int64_t unixMs);

}  // namespace kx::UTCTimeText
