#pragma once
// LogindIdleSleepInhibitor: idle-sleep assertions as logind inhibitor locks. Each assertion is
// the file descriptor that org.freedesktop.login1.Manager.Inhibit("idle:sleep", …, "block")
// hands out on the system bus; closing it releases the lock. Calls wait at most callTimeoutMs.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "Vantorix_Host/PowerAssertions.hpp"

namespace kx {

class LogindIdleSleepInhibitor final : public PowerAssertions {
  public:
    static constexpr int callTimeoutMs = 5000;
    static constexpr std::string_view who = "VantorixHost";

    // The system bus, or the bus at `busAddress` (tests).
    explicit LogindIdleSleepInhibitor(std::optional<std::string> busAddress = std::nullopt)
        : busAddress_(std::move(busAddress)) {}
    ~LogindIdleSleepInhibitor() override;
    LogindIdleSleepInhibitor(const LogindIdleSleepInhibitor&) = delete;
    LogindIdleSleepInhibitor& operator=(const LogindIdleSleepInhibitor&) = delete;

    std::optional<std::uint32_t> createIdleSleepAssertion(std::string_view reason) override;
    void release(std::uint32_t id) override;

    // Why the last creation failed (no system bus, no logind, refused), or nothing.
    std::optional<std::string> lastError() const;

  private:
    std::optional<std::string> busAddress_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, int> held_;
    std::uint32_t next_ = 0;
    std::optional<std::string> lastError_;
};

}  // namespace kx
