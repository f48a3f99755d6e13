/*
 * Drives the window's view state against a real application state, with recorded actions and a
 * hand-run executor in place of the running host. Calls on the view either change the state
 * directly or start an action that leaves a line in the recorder, while changes to the state come
 * back as the view's signals and derived values. Work started by a call is finished with
 * main.runReady() before its outcome is checked. Timed behaviour uses a manual clock, and the last
 * tests add the window's drafts, which follow the same state.
 */
#include "Vantorix_Host/ui/MainWindowDrafts.hpp"
#include "Vantorix_Host/ui/QtHostState.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Vantorix_Host/tests/HostFakes.hpp"
#include "runtime/ManualExecutor.hpp"
#include "runtime/ManualTimers.hpp"

namespace kx {
namespace {

// Stands in for the host's actions: each call that does something leaves a line in `calls`, so
// that a test can compare both the choice and the order of actions. Apart from cancelling an
// invite, the actions leave the state alone, so a test sets by hand what a real action would have
// brought about.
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
        // Ends the invite in the state too, so that a later page change finds none to cancel.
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
    // Writes one line before the wait and one after it, so a test can tell a refresh that has
    // begun from one that has finished. Without `holdRefresh` it runs straight through.
    Task<> refreshPermissions() override {
        calls.push_back("refresh");
        if (holdRefresh) co_await holdRefresh->wait();
        calls.push_back("refreshed");
    }
    Task<> requestScreenRecordingPermission() override {
        calls.push_back("request screen");
        co_return;
    }
    Task<> requestAccessibilityPermission() override {
        calls.push_back("request input");
        co_return;
    }
    void installAudioDriver() override { calls.push_back("install driver"); }
    void revealProgram() override { calls.push_back("reveal"); }
    bool runningFromTemporaryMount() const override { return false; }
    Task<> stopSessionNow() override {
        calls.push_back("stop hostQuit");
        co_return;
    }
    // Folds the arguments into one line: viewer v2 with control and no confirmation gives "save v2
    // control trusted".
    Task<> saveViewerEdits(PairedViewerRecord record, AccessLevel access,
                           bool confirmEachTime) override {
        calls.push_back("save " + record.deviceId +
                        (access == AccessLevel::control ? " control" : " view") +
                        (confirmEachTime ? " confirm" : " trusted"));
        co_return;
    }
    Task<> removeViewer(std::string viewerId) override {
        calls.push_back("remove " + viewerId);
        co_return;
    }
    std::vector<std::string> calls;
    // Holds each refresh until the test lets it finish.
    std::shared_ptr<test::HeldCalls> holdRefresh;

  private:
    HostAppState& state_;
};

// The order of the members matters: the state is built on the settings and the power fake, the
// actions on the state, and the view on the state, the actions and the executor. Members are
// destroyed in reverse, so the view goes before what it was built on.
class QtHostStateTest : public ::testing::Test {
  protected:
    ManualExecutor main;
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state{settings, power, {"书房的电脑", "wss://signal.test/v1/ws", false}};
    RecordingActions actions{state};
    QtHostState view{state, actions, main};
    // Gives equal values on each call, which lets a test set the same invite twice and expect no
    // announcement.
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
    // One announcement for the invite and one for the error line.
    EXPECT_EQ(pair.count(), 2);
    EXPECT_EQ(view.pairPageState(), "invite");
    // The six digits are shown in two groups of three.
    EXPECT_EQ(view.inviteCode(), "042 917");
    EXPECT_EQ(view.pairingErrorLine(), "网络未连接，暂时不能生成配对码");
    state.setActiveInvite(invite());  // equal: nothing announced
    EXPECT_EQ(pair.count(), 2);
    PendingHostPairingConfirmation pending;
    pending.viewerModel = "iPhone15,2";
    pending.sasCode = "0421";
    state.setPendingPairing(pending);
    // A waiting confirmation takes precedence over the invite, which is still set.
    EXPECT_EQ(view.pairPageState(), "confirmation");
    EXPECT_EQ(view.pendingViewerSymbol(), "iphone");
    // The view's choice is the inverse of the stored one: trusted means not confirming each time.
    view.setPairingTrustedWithoutConfirm(true);
    EXPECT_FALSE(state.pairingConfirmEachTimeChoice());
    EXPECT_TRUE(view.pairingTrustedWithoutConfirm());
    // The viewer's name looks like a format placeholder and must come out unchanged in the request
    // text. The two access levels differ, so the note about the lowered access has to be there.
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
    // Choosing a page by hand also leaves the wizard, even when that page is already shown.
    EXPECT_FALSE(state.isWizardMode());
    EXPECT_EQ(view.currentPage(), "pair");
    view.selectPage("devices");  // no invite now: nothing to cancel
    main.runReady();
    EXPECT_EQ(actions.calls.size(), 1u);
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::devices);
    // An unknown page name leaves the current page as it was.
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
    // With no paired viewer the way out of pairing leads to the permissions; once a viewer is
    // stored, as below, it leads to the devices.
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    state.setCurrentWindowPage(HostWindowPage::pair);
    PairedViewerRecord viewer;
    viewer.deviceId = "v";
    state.applyStoreContents({viewer}, {});
    // No invite is left at this point, so leaving takes effect at once, without running the
    // executor, and adds no cancel to the record.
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
    // The spy is created after the first page change, so it counts just the move to the pair page.
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(view.wizardStepStates(), (QStringList{"done", "current", "pending"}));
    EXPECT_EQ(view.navigationRows().size(), 4);
    EXPECT_EQ(view.navigationRows()[0].toMap()["page"], "devices");
    EXPECT_DOUBLE_EQ(view.artworkLayout(true, 152, 20)["tileHeight"].toDouble(), 60);
    view.finishOnboarding();
    EXPECT_TRUE(state.hasCompletedOnboarding());
    EXPECT_FALSE(state.isWizardMode());
}

// One button has several meanings, taken here in turn: blocked while the wizard lacks screen
// recording, resuming while the host is paused, going on to pairing in the wizard, and closing the
// window outside it.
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
    // Resuming comes before the step forward, so this press does not lead to pairing. The recorder
    // leaves the pause set, which is why the test clears it before pressing again.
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
    // The last line is the one written after the refresh, so the refresh ran to its end.
    EXPECT_EQ(actions.calls.back(), "refreshed");
}

// The note's time counts from the end of the refresh, not from the press. Pressed at 0 ms and
// released at 500 ms, it shows up to 2499 ms and is gone at 2500 ms.
TEST_F(QtHostStateTest, TheCheckedNoteShowsAfterTheRefreshForTwoSecondsAfterTheLatest) {
    ManualTimers timers(main);
    view.setTimers(timers);
    actions.holdRefresh = std::make_shared<test::HeldCalls>();
    view.recheckPermissions();
    main.runReady();
    EXPECT_FALSE(view.checkedFlash());  // the refresh is still running
    timers.advanceTo(500);
    EXPECT_FALSE(view.checkedFlash());
    // Releasing lets the waiting refresh go on; the executor then has to run for the note to
    // appear.
    actions.holdRefresh->release(true);
    main.runReady();
    EXPECT_TRUE(view.checkedFlash());
    timers.advanceTo(2499);
    EXPECT_TRUE(view.checkedFlash());
    timers.advanceTo(2500);
    EXPECT_FALSE(view.checkedFlash());
    // A second press while the note shows gives it 2 s from its own refresh.
    actions.holdRefresh.reset();
    view.recheckPermissions();
    main.runReady();
    timers.advanceTo(3500);
    // The press at 2500 ms alone would end the note at 4500 ms. This one at 3500 ms moves the end
    // to 5500 ms, so the older run must not clear the note when its own time is up.
    view.recheckPermissions();
    main.runReady();
    timers.advanceTo(4500);  // the first run's 2 s are over
    EXPECT_TRUE(view.checkedFlash());
    timers.advanceTo(5500);
    EXPECT_FALSE(view.checkedFlash());
}

TEST_F(QtHostStateTest, PermissionRowsAndTheirButtons) {
    QSignalSpy permissions(&view, &QtHostState::permissionsChanged);
    state.setScreenPermission(ScreenCapturePermissionState::reconfirmNeeded);
    state.setAudioDriverStatus(AudioDriverStatus::error);
    state.setDriverOperationMessage("无法启动远程麦克风服务。");
    // Each of the three inputs announces the rows once.
    EXPECT_EQ(permissions.count(), 3);
    const auto rows = view.permissionRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap()["buttonTitle"], "重新授权");
    EXPECT_EQ(rows[2].toMap()["action"], "driver");
    EXPECT_EQ(view.driverOperationMessage(), "无法启动远程麦克风服务。");
    EXPECT_FALSE(view.permissionSettingsHint().isEmpty());
    // Hands each row's own action word back to the view, as a pressed button would, so the words
    // in the rows and those the view accepts cannot drift apart. The record below also fixes the
    // order of the rows: screen, input, driver.
    for (const auto& row : rows) {
        view.permissionRowAction(row.toMap()["action"].toString());
        main.runReady();
    }
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"request screen", "request input", "install driver"}));
}

TEST_F(QtHostStateTest, DeviceRowsAddingAndTheEditor) {
    auto viewer = [](std::string id, AccessLevel access, bool confirm) {
        PairedViewerRecord r;
        r.deviceId = std::move(id);
        r.name = "%@ " + r.deviceId;
        r.access = access;
        r.confirmEachTime = confirm;
        return r;
    };
    state.setAccessibilityGranted(true);
    state.setScreenPermission(ScreenCapturePermissionState::authorized);
    QSignalSpy devices(&view, &QtHostState::devicesChanged);
    state.applyStoreContents(
        {viewer("v1", AccessLevel::control, false), viewer("v2", AccessLevel::view, true)}, {});
    // Both viewers arrive in one store update, which is announced once.
    EXPECT_EQ(devices.count(), 1);
    EXPECT_FALSE(view.addDeviceDisabled());
    EXPECT_EQ(view.addDeviceBlockedText(), "");
    // With the permissions granted and no session running, adding a device opens the pair page in
    // wizard mode.
    view.devicesPrimary();
    EXPECT_TRUE(state.isWizardMode());
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::pair);

    ActiveSessionSnapshot session;
    // The session belongs to v2, so just the second row offers to stop it, while adding is blocked
    // for the whole page.
    session.viewerId = "v2";
    state.setActiveSession(session);
    const auto rows = view.deviceRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0].toMap()["showsStop"].toBool());
    EXPECT_TRUE(rows[1].toMap()["showsStop"].toBool());
    EXPECT_EQ(rows[0].toMap()["name"], "%@ v1");
    EXPECT_TRUE(view.addDeviceDisabled());
    EXPECT_EQ(view.addDeviceBlockedText(), "请先停止当前会话再添加设备。");
    view.stopSessionNow();
    main.runReady();
    EXPECT_EQ(std::count(actions.calls.begin(), actions.calls.end(), "stop hostQuit"), 1);

    // Opening the editor loads the stored values as drafts: v2 may view and is confirmed each
    // time, so it is not trusted.
    view.beginEditing("v2");
    EXPECT_TRUE(view.editorOpen());
    EXPECT_EQ(view.editAccess(), "view");
    EXPECT_FALSE(view.editTrusted());
    EXPECT_TRUE(view.editorInSessionNote());
    EXPECT_EQ(view.editorRemoveText(),
              "「%@ v2」的访问授权将立即撤销，正在进行的连接也会结束。再次访问需要重新配对。");
    view.setEditAccess("control");
    view.setEditTrusted(true);
    // Asking about removal and backing out must keep the drafts already changed.
    view.setConfirmRemoveEditing(true);
    view.setConfirmRemoveEditing(false);
    EXPECT_EQ(view.editAccess(), "control");
    EXPECT_TRUE(view.editTrusted());
    QSignalSpy editor(&view, &QtHostState::editorChanged);
    // The session ends while the editor is open: its note has to go without reopening, and the
    // view announces it.
    state.setActiveSession(std::nullopt);
    EXPECT_EQ(editor.count(), 1);
    EXPECT_FALSE(view.editorInSessionNote());
    view.saveDeviceEdits();
    main.runReady();
    // The saved line carries the drafts, not the stored view access and confirmation, and saving
    // closes the editor.
    EXPECT_EQ(actions.calls.back(), "save v2 control trusted");
    EXPECT_FALSE(view.editorOpen());

    view.beginEditing("v1");
    EXPECT_EQ(view.editAccess(), "control");
    EXPECT_TRUE(view.editTrusted());
    view.removeEditedDevice();
    main.runReady();
    EXPECT_EQ(actions.calls.back(), "remove v1");
    EXPECT_FALSE(view.editorOpen());
    // An id that is not in the store opens no editor.
    view.beginEditing("gone");
    EXPECT_FALSE(view.editorOpen());
}

// A code is generated on entering the pair page when no invite runs, and the tick for the compared
// code lasts for one visit and one viewer at most. The drafts object follows the state by itself,
// so page changes made directly on the state are enough to trigger both.
TEST_F(QtHostStateTest, PairPageGeneratesOnceAndClearsTheTickOnEachEntry) {
    MainWindowDrafts drafts(state, view);
    state.setCurrentWindowPage(HostWindowPage::pair);
    drafts.windowShown();
    main.runReady();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"generate"}));
    // The recorded generate makes no invite, so the test supplies the one it would have produced.
    state.setActiveInvite(invite());
    drafts.setSasMatchedChecked(true);
    drafts.windowShown();  // shown again: nothing new
    state.setCurrentWindowPage(HostWindowPage::devices);
    state.setCurrentWindowPage(HostWindowPage::pair);  // back while the invite runs
    main.runReady();
    EXPECT_EQ(actions.calls.size(), 1u);
    EXPECT_FALSE(drafts.sasMatchedChecked());
    drafts.setSasMatchedChecked(true);
    // The tick was meant for what was shown before; a new confirmation has to be compared afresh.
    state.setPendingPairing(PendingHostPairingConfirmation{});  // a viewer answers
    EXPECT_FALSE(drafts.sasMatchedChecked());
    state.setPendingPairing(std::nullopt);
    // With neither a confirmation nor an invite left, the next entry generates a second code.
    state.setActiveInvite(std::nullopt);
    state.setCurrentWindowPage(HostWindowPage::devices);
    state.setCurrentWindowPage(HostWindowPage::pair);
    main.runReady();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"generate", "generate"}));
}

// Unlike the test above, the invite is there before the window is first shown, so even the first
// show must not replace it with a new code.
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
