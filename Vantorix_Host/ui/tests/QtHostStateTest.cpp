#include "Vantorix_Host/ui/MainWindowDrafts.hpp"
#include "Vantorix_Host/ui/QtHostState.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Vantorix_Host/tests/HostFakes.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

class RecordingActions final : public HostWindowActions {
  public:
    explicit RecordingActions(HostAppState& state) : state_(state) {}
    Task<> generatePairingCode() override {
        calls.push_back("generate");
        co_return;
    }
    Task<> cancelPairingInvite() override {
        // The page must not change before the invite is gone.
        calls.push_back(std::string("cancel on ") +
                        (state_.currentWindowPage() == HostWindowPage::pair ? "pair" : "other"));
        state_.setActiveInvite(std::nullopt);
        co_return;
    }
    Task<> approvePendingPairing() override {
        calls.push_back("approve");
        co_return;
    }
    void resolvePendingApproval(bool allow) override { calls.push_back(allow ? "allow" : "deny"); }
    Task<> togglePaused() override {
        calls.push_back("toggle paused");
        co_return;
    }
    Task<> refreshPermissions() override {
        calls.push_back("refresh");
        co_return;
    }
    std::vector<std::string> calls;

  private:
    HostAppState& state_;
};

class QtHostStateTest : public ::testing::Test {
  protected:
    ManualExecutor main;
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state{settings, power, {"书房的电脑", "wss://signal.test/v1/ws", false}};
    RecordingActions actions{state};
    QtHostState view{state, actions, main};
    ActivePairingInvite invite() {
        ActivePairingInvite i;
        i.code = "042917";
        i.qrURI = "vantorix://pair?x";
        return i;
    }
};

TEST_F(QtHostStateTest, AnnouncesDerivedValuesWhenTheirInputsChange) {
    QSignalSpy pair(&view, &QtHostState::pairPageChanged);
    QSignalSpy approval(&view, &QtHostState::approvalChanged);
    EXPECT_EQ(view.pairPageState(), "expired");
    state.setActiveInvite(invite());
    state.setPairingErrorMessage("网络未连接，暂时不能生成配对码");
    EXPECT_EQ(pair.count(), 2);
    EXPECT_EQ(view.pairPageState(), "invite");
    EXPECT_EQ(view.inviteCode(), "042 917");
    EXPECT_EQ(view.pairingErrorLine(), "网络未连接，暂时不能生成配对码");
    state.setActiveInvite(invite());  // equal: nothing announced
    EXPECT_EQ(pair.count(), 2);
    PendingHostPairingConfirmation pending;
    pending.viewerModel = "iPhone15,2";
    pending.sasCode = "0421";
    state.setPendingPairing(pending);
    EXPECT_EQ(view.pairPageState(), "confirmation");
    EXPECT_EQ(view.pendingViewerSymbol(), "iphone");
    view.setPairingTrustedWithoutConfirm(true);
    EXPECT_FALSE(state.pairingConfirmEachTimeChoice());
    EXPECT_TRUE(view.pairingTrustedWithoutConfirm());
    state.setPendingApproval(
        PendingConnectionApproval{"s", "v", "%@", AccessLevel::control, AccessLevel::view});
    EXPECT_EQ(approval.count(), 1);
    EXPECT_EQ(view.approvalRequest(), "「%@」请求查看这台 Mac。仅在你确认是自己发起的请求时允许。");
    EXPECT_FALSE(view.approvalDowngradeNote().isEmpty());
}

TEST_F(QtHostStateTest, SelectingAPageCancelsTheInviteFirst) {
    state.setIsWizardMode(true);
    state.setCurrentWindowPage(HostWindowPage::pair);
    state.setActiveInvite(invite());
    view.selectPage("pair");  // the page shown: the invite still ends
    main.runReady();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"cancel on pair"}));
    EXPECT_FALSE(state.isWizardMode());
    EXPECT_EQ(view.currentPage(), "pair");
    view.selectPage("devices");  // no invite now: nothing to cancel
    main.runReady();
    EXPECT_EQ(actions.calls.size(), 1u);
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::devices);
    view.selectPage("nowhere");
    main.runReady();
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::devices);
}

TEST_F(QtHostStateTest, CancellingLeavesForThePageOfThePairedState) {
    state.setCurrentWindowPage(HostWindowPage::pair);
    state.setActiveInvite(invite());
    view.cancelPairing();
    main.runReady();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"cancel on pair"}));
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    state.setCurrentWindowPage(HostWindowPage::pair);
    PairedViewerRecord viewer;
    viewer.deviceId = "v";
    state.applyStoreContents({viewer}, {});
    view.leavePairPage();
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::devices);
    EXPECT_EQ(actions.calls.size(), 1u);
    view.approvePairing();
    main.runReady();
    view.resolveApproval(true);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"cancel on pair", "approve", "allow"}));
}

TEST_F(QtHostStateTest, SidebarValuesAndTheLastOnboardingStep) {
    state.setIsWizardMode(true);
    state.setCurrentWindowPage(HostWindowPage::success);
    EXPECT_EQ(view.wizardStepState(1), "done");
    EXPECT_EQ(view.wizardStepState(2), "current");
    QSignalSpy page(&view, &QtHostState::pageChanged);
    state.setCurrentWindowPage(HostWindowPage::pair);
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(view.wizardStepStates(), (QStringList{"done", "current", "pending"}));
    EXPECT_EQ(view.navigationRows().size(), 4);
    EXPECT_EQ(view.navigationRows()[0].toMap()["page"], "devices");
    EXPECT_DOUBLE_EQ(view.artworkLayout(true, 152, 20)["tileHeight"].toDouble(), 60);
    view.finishOnboarding();
    EXPECT_TRUE(state.hasCompletedOnboarding());
    EXPECT_FALSE(state.isWizardMode());
}

TEST_F(QtHostStateTest, PermissionsPrimaryButtonDoesWhatItSays) {
    int closed = 0;
    view.setCloseWindow([&] { ++closed; });
    state.setIsWizardMode(true);
    EXPECT_TRUE(view.permissionsButtonDisabled());
    view.permissionsPrimary();  // screen recording missing: the wizard waits
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    QSignalSpy button(&view, &QtHostState::permissionsChanged);
    state.setScreenPermission(ScreenCapturePermissionState::authorized);
    EXPECT_EQ(button.count(), 1);
    EXPECT_EQ(view.permissionsButtonTitle(), "下一步");
    EXPECT_EQ(view.permissionsButtonTrailingIcon(), "arrow.forward");
    state.setIsPaused(true);
    view.permissionsPrimary();
    main.runReady();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"toggle paused"}));
    state.setIsPaused(false);
    view.permissionsPrimary();
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::pair);
    state.setIsWizardMode(false);
    state.setCurrentWindowPage(HostWindowPage::permissions);
    EXPECT_EQ(view.pageTitle(), "系统权限");
    view.permissionsPrimary();
    EXPECT_EQ(closed, 1);
    view.recheckPermissions();
    main.runReady();
    EXPECT_EQ(actions.calls.back(), "refresh");
}

TEST_F(QtHostStateTest, PairPageGeneratesOnceAndClearsTheTickOnEachEntry) {
    MainWindowDrafts drafts(state, view);
    state.setCurrentWindowPage(HostWindowPage::pair);
    drafts.windowShown();
    main.runReady();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"generate"}));
    state.setActiveInvite(invite());
    drafts.setSasMatchedChecked(true);
    drafts.windowShown();  // shown again: nothing new
    state.setCurrentWindowPage(HostWindowPage::devices);
    state.setCurrentWindowPage(HostWindowPage::pair);  // back while the invite runs
    main.runReady();
    EXPECT_EQ(actions.calls.size(), 1u);
    EXPECT_FALSE(drafts.sasMatchedChecked());
    drafts.setSasMatchedChecked(true);
    state.setPendingPairing(PendingHostPairingConfirmation{});  // a viewer answers
    EXPECT_FALSE(drafts.sasMatchedChecked());
    state.setPendingPairing(std::nullopt);
    state.setActiveInvite(std::nullopt);
    state.setCurrentWindowPage(HostWindowPage::devices);
    state.setCurrentWindowPage(HostWindowPage::pair);
    main.runReady();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"generate", "generate"}));
}

TEST_F(QtHostStateTest, FirstShowWithARunningInviteStartsNothing) {
    MainWindowDrafts drafts(state, view);
    state.setCurrentWindowPage(HostWindowPage::pair);
    state.setActiveInvite(invite());
    drafts.windowShown();
    main.runReady();
    EXPECT_TRUE(actions.calls.empty());
}

}  // namespace
}  // namespace kx
