#pragma once
// DisplayWake: keeping the display awake during a session and waking it when one starts. On
// Linux the desktop's screen-saver service (org.freedesktop.ScreenSaver on the session bus):
// Inhibit/UnInhibit hold and release the display-sleep assertion, SimulateUserActivity wakes
// the display, GetActive tells whether the screen saver has blanked it.
//
// The plain calls block while the service answers (a hung service up to its call timeout);
// the main thread uses the task forms, which run them on a worker thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/OneShot.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/Task.hpp"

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

    // On a worker thread, in this order: whether the display sleeps (when askAsleep; else
    // false), then the activity under `name` that wakes it. Answers the first.
    virtual Task<bool> wake(std::string name, bool askAsleep) {
        co_return co_await runBlocking(
            [this, name = std::move(name), askAsleep] {
                const bool asleep = askAsleep && displayAsleep();
                reportUserActivity(name);
                return asleep;
            },
            "display-wake");
    }
    virtual Task<std::optional<std::uint32_t>> holdAwake(std::string reason) {
        co_return co_await runBlocking(
            [this, reason = std::move(reason)] { return holdDisplayAwake(reason); },
            "display-hold");
    }
    virtual Task<> releaseHold(std::uint32_t id) {
        co_await runBlocking([this, id] { release(id); }, "display-hold");
    }
};

// Answers at once on the caller's executor; with `hang` set, wake waits until the test
// resumes `held`.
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
    Task<bool> wake(std::string name, bool askAsleep) override {
        if (hang) co_await hung.wait();
        const bool wasAsleep = askAsleep && displayAsleep();
        reportUserActivity(name);
        co_return wasAsleep;
    }
    Task<std::optional<std::uint32_t>> holdAwake(std::string reason) override {
        co_return holdDisplayAwake(reason);
    }
    Task<> releaseHold(std::uint32_t id) override {
        release(id);
        co_return;
    }
    std::set<std::uint32_t> held;
    std::uint32_t next = 0;
    bool asleep = false;
    bool hang = false;
    OneShot<bool> hung;
    int activity = 0;
    std::vector<std::string> activityNames;
};

}  // namespace kx
