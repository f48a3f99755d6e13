/*
 * Derives a processor load from two clocks. cpuUsagePercent reads both sources, swaps the readings
 * for the pair kept from the call before, and divides the CPU difference by the elapsed
 * difference; mutex_ guards that kept pair.
 */
#include "KXMedia/ProcessMetrics.hpp"

#include <time.h>

#include <utility>

namespace kx {

namespace {
std::optional<std::int64_t> readClock(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0) return std::nullopt;
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}
}  // namespace

std::optional<std::int64_t> ProcessMetrics::processCPUTimeNs() {
    return readClock(CLOCK_PROCESS_CPUTIME_ID);
}

std::int64_t ProcessMetrics::monotonicNs() {
    return readClock(CLOCK_MONOTONIC).value_or(0);
}

ProcessMetrics::ProcessMetrics() : ProcessMetrics(&processCPUTimeNs, &monotonicNs) {}

ProcessMetrics::ProcessMetrics(CPUTimeSource cpuTime, MonotonicSource monotonic)
    : cpuTime_(std::move(cpuTime)), monotonic_(std::move(monotonic)) {}

double ProcessMetrics::cpuUsagePercent() {
    const std::optional<std::int64_t> cpu = cpuTime_();
    const std::int64_t now = monotonic_();
    std::lock_guard lock(mutex_);
    const std::optional<std::int64_t> previousCPU = std::exchange(lastCPUNs_, cpu);
    const std::int64_t previousNow = std::exchange(lastMonotonicNs_, now);
    // An unreadable CPU time was stored as well, so the call after it also answers 0. Otherwise
    // 500 ms of CPU time over 250 ms gives 200.
    if (!cpu || !previousCPU || now <= previousNow || *cpu < *previousCPU) return 0;
    return static_cast<double>(*cpu - *previousCPU) / static_cast<double>(now - previousNow) * 100;
}

}  // namespace kx
