#pragma once
// PowerAssertions: keeping the machine from idle sleep while the host waits for or serves a
// connection. An assertion is an id handed out by create and given back to release.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kx {

class PowerAssertions {
  public:
    virtual ~PowerAssertions() = default;
    // Takes an idle-sleep assertion; nothing when the system refused it.
    virtual std::optional<std::uint32_t> createIdleSleepAssertion(std::string_view reason) = 0;
    virtual void release(std::uint32_t id) = 0;
};

// In-memory assertions for tests: counts what is held and can refuse on request.
class FakePowerAssertions final : public PowerAssertions {
  public:
    std::optional<std::uint32_t> createIdleSleepAssertion(std::string_view reason) override {
        if (refuse) return std::nullopt;
        held.emplace(++next, std::string(reason));
        return next;
    }
    void release(std::uint32_t id) override { held.erase(id); }

    bool refuse = false;
    std::map<std::uint32_t, std::string> held;
    std::uint32_t next = 0;
};

}  // namespace kx
