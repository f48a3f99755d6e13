#pragma once
// CaptureRestartPolicy: when a capture that stopped by itself is started again. Stops that
// follow each other within burstWindowMs form a burst; the first stop after a longer quiet
// period counts as 1 again. A burst gets restarts while its count is below restartLimit (so at
// most 5), each after 500 ms doubled per earlier stop of the burst, at most 6 s: 500, 1000,
// 2000, 4000, 6000, 6000 ms. Pure: the caller gives the time (a monotonic clock).

#include <algorithm>
#include <cstdint>
#include <optional>

namespace kx {

class CaptureRestartPolicy {
  public:
    static constexpr std::int64_t burstWindowMs = 10000;
    static constexpr int restartLimit = 6;
    static constexpr std::int64_t firstDelayMs = 500;
    static constexpr std::int64_t maxDelayMs = 6000;

    // Counts a stop at `nowMs`; answers the wait before its restart is tried.
    std::int64_t recordStop(std::int64_t nowMs) {
        if (lastStopMs_ && nowMs - *lastStopMs_ > burstWindowMs) attempts_ = 0;
        ++attempts_;
        lastStopMs_ = nowMs;
        return delayMs(attempts_);
    }
    // Whether the burst so far still gets a restart.
    bool allowsRestart() const { return attempts_ < restartLimit; }
    int attempts() const { return attempts_; }
    // A new session or an unlocked screen: the next stop starts a burst afresh.
    void reset() { attempts_ = 0; }

    static std::int64_t delayMs(int attempt) {
        const int doublings = std::clamp(attempt - 1, 0, 4);
        return std::min(firstDelayMs << doublings, maxDelayMs);
    }

  private:
    int attempts_ = 0;
    std::optional<std::int64_t> lastStopMs_;
};

}  // namespace kx
