#include "net/PunchCooldownTracker.hpp"

namespace kx {

void PunchCooldownTracker::recordFailure(const std::string& deviceA, const std::string& deviceB,
                                         std::int64_t nowMs) {
    std::lock_guard guard(lock_);
    cooldownUntilByPair_[pairKey(deviceA, deviceB)] = nowMs + cooldownMs;
}

std::int64_t PunchCooldownTracker::cooldownUntil(const std::string& deviceA,
                                                 const std::string& deviceB, std::int64_t nowMs) {
    std::lock_guard guard(lock_);
    const auto it = cooldownUntilByPair_.find(pairKey(deviceA, deviceB));
    if (it == cooldownUntilByPair_.end()) return 0;
    if (nowMs < it->second) return it->second;
    cooldownUntilByPair_.erase(it);
    return 0;
}

std::size_t PunchCooldownTracker::trackedPairs() {
    std::lock_guard guard(lock_);
    return cooldownUntilByPair_.size();
}

std::string PunchCooldownTracker::pairKey(const std::string& deviceA, const std::string& deviceB) {
    return deviceB < deviceA ? deviceB + "|" + deviceA : deviceA + "|" + deviceB;
}

}  // namespace kx
