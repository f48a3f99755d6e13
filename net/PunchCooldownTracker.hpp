#pragma once
// Remembers for two minutes that the phase-B punch between a pair of devices failed; while the
// cooldown runs, plans for the pair have no phase B. Operations run one at a time (callers wait
// their turn); times are milliseconds of the caller's clock.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kx {

class PunchCooldownTracker final {
  public:
    static constexpr std::int64_t cooldownMs = 120000;

    PunchCooldownTracker() = default;

    // Starts or restarts the pair's cooldown at nowMs.
    void recordFailure(const std::string& deviceA, const std::string& deviceB, std::int64_t nowMs);
    // The end of a running cooldown, else 0 (an ended cooldown is forgotten).
    std::int64_t cooldownUntil(const std::string& deviceA, const std::string& deviceB,
                               std::int64_t nowMs);

    // Pairs with a cooldown not yet forgotten.
    std::size_t trackedPairs();

    // The two ids in ascending order joined by "|": the same whichever side asks.
    static std::string pairKey(const std::string& deviceA, const std::string& deviceB);

  private:
    std::mutex lock_;
    std::map<std::string, std::int64_t> cooldownUntilByPair_;
};

}  // namespace kx
