#pragma once
// ProcessMetrics: how much processor time this process uses, in percent of one core summed
// over its threads (a busy four-thread process reads up to 400). A sampler: each call
// measures the process's CPU time against monotonic time since the previous call; the first
// call answers 0, and so does a call when the CPU time cannot be read or no time has passed.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace kx {

class ProcessMetrics {
  public:
    // Nanoseconds of CPU time used by the whole process so far; none when unreadable.
    using CPUTimeSource = std::function<std::optional<std::int64_t>()>;
    // Nanoseconds on a monotonic clock.
    using MonotonicSource = std::function<std::int64_t()>;

    // The process's CPU clock and the system's monotonic clock.
    ProcessMetrics();
    ProcessMetrics(CPUTimeSource cpuTime, MonotonicSource monotonic);

    double cpuUsagePercent();

    static std::optional<std::int64_t> processCPUTimeNs();
    static std::int64_t monotonicNs();

  private:
    CPUTimeSource cpuTime_;
    MonotonicSource monotonic_;
    std::mutex mutex_;
    std::optional<std::int64_t> lastCPUNs_;
    std::int64_t lastMonotonicNs_ = 0;
};

}  // namespace kx
