#include "KXSession/UTCTimeText.hpp"

#include <cstdio>
#include <ctime>

namespace kx::UTCTimeText {
namespace {

struct Split {
    std::tm tm{};
    int millis = 0;
};

Split split(std::int64_t unixMs) {
    std::int64_t seconds = unixMs / 1000;
    std::int64_t millis = unixMs % 1000;
    if (millis < 0) {  // floor for times before 1970
        millis += 1000;
        --seconds;
    }
    Split out;
    const std::time_t t = static_cast<std::time_t>(seconds);
    ::gmtime_r(&t, &out.tm);
    out.millis = static_cast<int>(millis);
    return out;
}

}  // namespace

std::string iso8601(std::int64_t unixMs) {
    const Split s = split(unixMs);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", s.tm.tm_year + 1900,
                  s.tm.tm_mon + 1, s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec, s.millis);
    return text;
}

std::string compact(std::int64_t unixMs) {
    const Split s = split(unixMs);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", s.tm.tm_year + 1900,
                  s.tm.tm_mon + 1, s.tm.tm_mday, s.tm.tm_hour, s.tm.tm_min, s.tm.tm_sec);
    return text;
}

}  // namespace kx::UTCTimeText
