/*
 * Runs the host's bootstrap on a manual executor and checks which window opens first for a given
 * mix of login launch, finished onboarding and paired viewer. The bootstrap coroutine is spawned
 * with fake sources, a recording presenter and a signaling loop whose factory hands out fake
 * connections, then runReady drives it until nothing is ready. The results are read from the
 * presenter, the app state and the log that the connections share. The settings and the store must
 * be filled before the spawn, and the loop and the poll timer are stopped at the end.
 */
#include <gtest/gtest.h>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "KXSession/tests/StoreSamples.hpp"
#include "Vantorix_Host/HostBootstrap.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

// Grants both permissions at once and offers one display, so the outcome depends on the case's
// three flags alone. The "11" and the "7" in the log checks below come from here.
class ReadySources final : public HostPermissionSources {
  public:
    Task<ScreenCapturePermissionState> checkScreenPermission() override {
        co_return ScreenCapturePermissionState::authorized;
    }
    bool isAccessibilityTrusted() override { return true; }
    AudioDriverStatus driverStatus() override { return AudioDriverStatus::missing; }
    Task<std::vector<DisplayInfo>> availableDisplays() override {
        co_return std::vector<DisplayInfo>{{.id = "7"}};
    }
};

using test::RecordingPresenter;

struct BootstrapCase {
    bool loginLaunch, onboarded, paired;
    std::vector<std::string> expected;
};

class HostBootstrapTest : public ::testing::TestWithParam<BootstrapCase> {};

TEST_P(HostBootstrapTest, FirstWindow) {
    const auto& c = GetParam();
    auto executor = std::make_shared<ManualExecutor>();
    ManualTimers timers(*executor);
    InMemorySettingsStore settings;
    settings.setValue("host.onboardingDone", JSONValue(c.onboarded));
    FakePowerAssertions power;
    HostAppState state(settings, power, {"host", "wss://default.test/v1/ws", false});
    // A page and mode that differ from the wizard's, so the checks below can tell "left alone"
    // from "set by the bootstrap".
    state.setCurrentWindowPage(HostWindowPage::settings);  // left from an earlier opening
    state.setIsWizardMode(false);
    auto store = std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, 100);
    if (c.paired) test::runToEnd(*executor, store->upsertViewer(test::sampleViewer("v1")));
    ReadySources sources;
    auto log = std::make_shared<std::vector<std::string>>();
    std::vector<std::shared_ptr<test::FakeConnection>> made;
    auto loop = std::make_shared<HostSignalingLoop>(
        state, *executor, timers, [&](const SignalingServerURL& url) {
            made.push_back(std::make_shared<test::FakeConnection>(log, url.host,
                                                                  [&] { return timers.nowMs(); }));
            return made.back();
        });
    // The controller is looked up through the loop at call time, because no connection exists yet
    // when the refresh is built.
    auto refresh =
        std::make_shared<HostPermissionRefresh>(state, sources, [&] { return loop->controller(); });
    RecordingPresenter presenter;
    spawn(*executor,
          HostBootstrap::bootstrapHost(
              {&state, store, refresh, loop, &presenter, executor.get(), &timers}, c.loginLaunch));
    executor->runReady();
    EXPECT_EQ(presenter.opened, c.expected);
    // The wizard is the one case that may change page and mode; in the others the settings page
    // set above must survive.
    const bool wizard = c.expected == std::vector<std::string>{"main permissions wizard"};
    EXPECT_EQ(state.currentWindowPage(),
              wizard ? HostWindowPage::permissions : HostWindowPage::settings);
    EXPECT_EQ(state.isWizardMode(), wizard);
    EXPECT_EQ(state.activeDisplayId(), "7");
    ASSERT_EQ(made.size(), 1u);
    // The first connection pushes the permissions checked before it.
    EXPECT_NE(std::find(log->begin(), log->end(), "default.test setPermissions 11"), log->end());
    EXPECT_NE(std::find(log->begin(), log->end(), "default.test setDisplays 1 7"), log->end());
    // The poll timer and the loop work on locals of this test, so both are ended before those go
    // out of scope.
    refresh->stopPollTimer();
    spawn(*executor, loop->stop());
    executor->runReady();
}

// A login launch opens nothing, even before onboarding. Otherwise the controller window needs both
// onboarding and a paired viewer; lacking either one leads to the wizard.
INSTANTIATE_TEST_SUITE_P(
    Launches, HostBootstrapTest,
    ::testing::Values(BootstrapCase{true, false, false, {}},
                      BootstrapCase{false, true, true, {"controller"}},
                      BootstrapCase{false, true, false, {"main permissions wizard"}},
                      BootstrapCase{false, false, true, {"main permissions wizard"}}));

}  // namespace
}  // namespace kx
