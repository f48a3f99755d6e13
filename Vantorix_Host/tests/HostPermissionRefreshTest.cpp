#include <gtest/gtest.h>

#include "Vantorix_Host/HostPermissionRefresh.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

// Sources whose screen check waits until the test answers it.
class HeldSources final : public HostPermissionSources {
  public:
    Task<ScreenCapturePermissionState> checkScreenPermission() override {
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        ++checks;
        auto answer = co_await pending.wait();
        --inFlight;
        co_return answer;
    }
    bool isAccessibilityTrusted() override { return trusted; }
    AudioDriverStatus driverStatus() override { return AudioDriverStatus::installed; }
    Task<std::vector<DisplayInfo>> availableDisplays() override {
        if (displaysFail) throw std::runtime_error("no displays");
        co_return displays;
    }
    OneShot<ScreenCapturePermissionState> pending;
    int inFlight = 0, maxInFlight = 0, checks = 0;
    bool trusted = false;
    bool displaysFail = false;
    std::vector<DisplayInfo> displays;
};

class HostPermissionRefreshTest : public ::testing::Test {
  protected:
    void answer(ScreenCapturePermissionState s) {
        sources.pending.resume(s);
        executor.runReady();
    }
    ManualExecutor executor;
    ManualTimers timers{executor};
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state{settings, power, {"host", "wss://default.test/v1/ws", false}};
    HeldSources sources;
    test::CallLog log = std::make_shared<std::vector<std::string>>();
    test::FakeController controller{log, "c"};
    HostSessionControllerPort* current = nullptr;
    std::shared_ptr<HostPermissionRefresh> refresh =
        std::make_shared<HostPermissionRefresh>(state, sources, [this] { return current; });
};

TEST_F(HostPermissionRefreshTest, ARequestDuringARefreshRunsOnceMoreAfterItNeverBeside) {
    int finished = 0;
    auto call = [](std::shared_ptr<HostPermissionRefresh> r, int* out) -> Task<> {
        co_await r->refreshPermissions();
        ++*out;
    };
    spawn(executor, call(refresh, &finished));
    executor.runReady();
    sources.trusted = true;  // changes while the first refresh waits
    spawn(executor, call(refresh, &finished));
    spawn(executor, call(refresh, &finished));
    executor.runReady();
    EXPECT_EQ(sources.checks, 1);
    answer(ScreenCapturePermissionState::denied);
    EXPECT_EQ(finished, 0);  // the joined callers wait for the rerun
    answer(ScreenCapturePermissionState::authorized);
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(sources.maxInFlight, 1);
    EXPECT_EQ(sources.checks, 2);
    EXPECT_EQ(state.screenPermission(), ScreenCapturePermissionState::authorized);
    EXPECT_TRUE(state.accessibilityGranted());
}

TEST_F(HostPermissionRefreshTest, PollEvery2SecondsNeverOverlaps) {
    refresh->startPollTimer(executor, timers);
    timers.advanceTo(2000);
    EXPECT_EQ(sources.checks, 1);
    timers.advanceTo(9000);  // the refresh is still waiting: no second one starts
    EXPECT_EQ(sources.checks, 1);
    answer(ScreenCapturePermissionState::authorized);
    timers.advanceTo(11'000);
    EXPECT_EQ(sources.checks, 2);
    EXPECT_EQ(sources.maxInFlight, 1);
    answer(ScreenCapturePermissionState::authorized);
    refresh->stopPollTimer();
    executor.runReady();
}

TEST_F(HostPermissionRefreshTest, DisplaysAndPushes) {
    current = &controller;
    sources.displays = {{.id = "1", .name = "A"}, {.id = "2", .name = "B", .primary = true}};
    state.setActiveDisplayId("gone");
    spawn(executor, refresh->refreshPermissions());
    executor.runReady();
    answer(ScreenCapturePermissionState::authorized);
    EXPECT_EQ(state.activeDisplayId(), "2");
    EXPECT_EQ(*log, (std::vector<std::string>{"c setDisplays 2 2", "c setMicDriverStatus",
                                              "c setPermissions 10"}));

    // Denied: the displays stay as they were and the controller hears screen = false.
    log->clear();
    sources.displays.clear();
    spawn(executor, refresh->refreshPermissions());
    executor.runReady();
    answer(ScreenCapturePermissionState::denied);
    EXPECT_EQ(state.displays().size(), 2u);
    EXPECT_EQ(*log, (std::vector<std::string>{"c setMicDriverStatus", "c setPermissions 00"}));
}

}  // namespace
}  // namespace kx
