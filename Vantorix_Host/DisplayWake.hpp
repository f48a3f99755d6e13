#pragma once
// DisplayWake: keeping the display awake during a session and waking it when one starts. On
// Linux the desktop's screen-saver service (org.freedesktop.ScreenSaver on the session bus):
// Inhibit/UnInhibit hold and release the display-sleep assertion, SimulateUserActivity wakes
// the display, GetActive tells whether the screen saver has blanked it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kx {

class DisplayWake {
  public:
    virtual ~DisplayWake() = default;
    virtual std::optional<std::uint32_t> holdDisplayAwake(std::string_view reason) = 0;
    virtual void release(std::uint32_t id) = 0;
    // Counts as user activity under `name`: wakes a sleeping display. False when nobody took
    // it.
    virtual bool reportUserActivity(std::string_view name) = 0;
    // Whether the display sleeps (is blanked) now; false when that cannot be told.
    virtual bool displayAsleep() { return false; }
};

class FakeDisplayWake final : public DisplayWake {
  public:
    std::optional<std::uint32_t> holdDisplayAwake(std::string_view) override {
        held.insert(++next);
        return next;
    }
    void release(std::uint32_t id) override { held.erase(id); }
    bool reportUserActivity(std::string_view name) override {
        ++activity;
        activityNames.emplace_back(name);
        return true;
    }
    bool displayAsleep() override { return asleep; }
    std::set<std::uint32_t> held;
    std::uint32_t next = 0;
    bool asleep = false;
    int activity = 0;
    std::vector<std::string> activityNames;
};

}  // namespace kx
