/*
 * Drives the owner's actions on the host (pairing codes, pausing, approvals, viewer edits,
 * quitting, diagnostics export, permission requests and the login item) against fakes and manual
 * time. The fixture wires one HostOperations to a real state, store, refresh and session events,
 * while the connection, windows, dialogs and clocks are under the test's control. A test spawns an
 * operation, lets the ready work run, answers whatever is parked and then reads the state and the
 * shared call log. Operations can stay suspended between these steps, so the teardown has to let
 * them finish before the fixture's members go.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "KXSession/LocalPairedDeviceStore.hpp"
#include "KXSession/tests/SessionTestSupport.hpp"
#include "KXSession/tests/StoreSamples.hpp"
#include "Vantorix_Host/HostOperations.hpp"
#include "Vantorix_Host/HostPermissionRefresh.hpp"
#include "Vantorix_Host/HostSessionEvents.hpp"
#include "Vantorix_Host/LoginItem.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "Vantorix_Host/tests/TestFolder.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

// Both permissions start as missing, so a request leads to a hint unless the test grants something
// first.
class SetSources final : public HostPermissionSources {
  public:
    Task<ScreenCapturePermissionState> checkScreenPermission() override { co_return screen; }
    bool isAccessibilityTrusted() override { return trusted; }
    AudioDriverStatus driverStatus() override { return AudioDriverStatus::installed; }
    Task<std::vector<DisplayInfo>> availableDisplays() override { co_return {}; }
    ScreenCapturePermissionState screen = ScreenCapturePermissionState::missing;
    bool trusted = false;
};

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& file, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the next line reads it.
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> listed(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is iterated in no fixed order, so the names are sorted to make them comparable
    // with a written list.
    std::sort(names.begin(), names.end());
    return names;
}

class HostOperationsTest : public ::testing::Test {
  protected:
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    ManualTimers timers{*executor};
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state{settings, power, {"host", "wss://default.test/v1/ws", false}};
    test::CallLog log = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<test::FakeConnection> connection =
        std::make_shared<test::FakeConnection>(log, "c", [this] { return timers.nowMs(); });
    // The lambdas below read this at each call, so a test can take the connection away and bring
    // it back without building anything again.
    bool connected = true;
    std::shared_ptr<LocalPairedDeviceStore> store =
        std::make_shared<LocalPairedDeviceStore>(executor, std::nullopt, 100);
    SetSources sources;
    std::shared_ptr<HostPermissionRefresh> refresh = std::make_shared<HostPermissionRefresh>(
        state, sources, [this]() -> HostSessionControllerPort* {
            return connected ? &connection->controller() : nullptr;
        });
    test::RecordingPresenter presenter;
    test::FakeSaveLocationPicker picker;
    test::FakeFileRevealer revealer;
    FakeLoginItem loginItem;
    TestFolder folder;
    fs::path exportFile = folder.path() / "export" / "vantorix-host-diag-20260101-000000.log";
    // The wall clock is separate from the timers: an invite's expiry is measured against this one,
    // while sleeps run on the other.
    std::int64_t wallMs = 1'800'000'000'000;
    std::shared_ptr<HostSessionEvents> events;
    std::shared_ptr<HostOperations> operations;

    void SetUp() override {
        fs::create_directories(exportFile.parent_path());
        HostSessionServices services;
        services.presenter = &presenter;
        services.controller = [this]() -> HostSessionControllerPort* {
            return connected ? &connection->controller() : nullptr;
        };
        events = std::make_shared<HostSessionEvents>(state, *executor, timers, services);
        HostOperationsParts parts;
        parts.state = &state;
        parts.main = executor.get();
        parts.timers = &timers;
        parts.store = store;
        parts.connection = [this]() -> std::shared_ptr<HostSignalingConnection> {
            return connected ? connection : nullptr;
        };
        parts.refresh = refresh;
        parts.events = events;
        parts.presenter = &presenter;
        parts.savePicker = &picker;
        parts.revealer = &revealer;
        parts.loginItem = &loginItem;
        // Writes the file afresh at each export, so a copy deleted by a test is back the next
        // time.
        parts.exportDiagnosticsFile = [this] {
            writeAll(exportFile, "diagnostics");
            return exportFile;
        };
        parts.wallNowMs = [this] { return wallMs; };
        parts.missingPermissionReason = [](HostPermission p) {
            return std::string(p == HostPermission::screenRecording ? "no screen" : "no input");
        };
        parts.programPath = "/opt/vantorix/bin/VantorixHost";
        operations = std::make_shared<HostOperations>(parts);
        // Pairing codes are refused while signaling counts as down, so the fixture starts
        // connected.
        state.setSignalingConnected(true);
    }

    // Ends what still waits (a countdown's sleep, an unanswered invite) before the fixture goes.
    void TearDown() override {
        // Goes over answered invites as well, since the list keeps them; it relies on a second
        // resume being harmless.
        for (auto& pending : connection->pendingInvites) pending->resume(std::nullopt);
        if (operations) operations->cancelInviteCountdown();
        executor->runReady();
        operations.reset();
        // Runs once more after the release, so work that became ready through it ends while the
        // executor and the state still exist.
        executor->runReady();
    }
    void run(Task<> task) {
        spawn(*executor, std::move(task));
        // Runs what is ready without moving the time, so an operation that waits for an invite or
        // a sleep is still suspended when this returns.
        executor->runReady();
    }
    // Moves both clocks on, one tick at a time.
    void advance(std::int64_t ms) {
        for (std::int64_t step = 0; step < ms; step += 50) {
            // The wall clock moves before the timers, so a countdown woken in this tick sees the
            // time that belongs to it. A length that is no multiple of 50 is rounded up to the
            // next tick.
            wallMs += 50;
            timers.advanceBy(50);
            executor->runReady();
        }
    }
    ActivePairingInvite invite(std::string code, std::int64_t lifetimeMs = 119'500) {
        ActivePairingInvite i;
        i.inviteId = std::string(32, 'a');
        i.code = std::move(code);
        // The default lifetime of 119.5 s puts the countdown half a second off the whole seconds,
        // which shows that it rounds down: 119 at the start.
        i.expiresAtMs = wallMs + lifetimeMs;
        return i;
    }
    int count(const std::string& entry) const {
        return static_cast<int>(std::count(log->begin(), log->end(), entry));
    }
};

TEST_F(HostOperationsTest, OfflineGenerationLeavesTheOpenInviteAndItsCountdown) {
    run(operations->generatePairingCode());
    connection->answerInvite(0, invite("111111"));
    executor->runReady();
    ASSERT_TRUE(state.activeInvite());

    // Two ways to be offline: first no connection at all, then a connection that is there while
    // the state says signaling is down. Both must refuse without touching the open code.
    for (bool online : {false, true}) {
        connected = online;
        state.setSignalingConnected(false);
        run(operations->generatePairingCode());
        EXPECT_EQ(state.pairingErrorMessage(), "网络未连接，暂时不能生成配对码");
        EXPECT_EQ(state.activeInvite()->code, "111111");
    }
    // The refused attempts never reached the connection; the one entry is from the first
    // generation.
    EXPECT_EQ(count("c openInvite 120"), 1);
    const auto before = state.inviteRemainingSeconds();
    advance(1000);
    EXPECT_EQ(state.inviteRemainingSeconds(), before - 1);
}

TEST_F(HostOperationsTest, CountdownShowsWholeSecondsAndWithdrawsAtZero) {
    run(operations->generatePairingCode());
    connection->answerInvite(0, invite("222222"));
    executor->runReady();
    // The time left goes from 119.5 s to 118.5 s after one second and to 1.5 s after 117 more,
    // shown as 119, 118 and 1.
    EXPECT_EQ(state.inviteRemainingSeconds(), 119);
    advance(1000);
    EXPECT_EQ(state.inviteRemainingSeconds(), 118);
    advance(117'000);
    EXPECT_EQ(state.inviteRemainingSeconds(), 1);
    EXPECT_TRUE(state.activeInvite());
    advance(1000);  // 0.5 s left: nothing whole remains
    EXPECT_EQ(state.inviteRemainingSeconds(), 0);
    EXPECT_FALSE(state.activeInvite());
    EXPECT_EQ(count("c cancelInvite"), 1);
    // The countdown has ended with the withdrawal, so further time must not withdraw a second
    // time.
    advance(3000);
    EXPECT_EQ(count("c cancelInvite"), 1);
}

TEST_F(HostOperationsTest, AFailedGenerationKeepsNoCodeAndSaysWhy) {
    run(operations->generatePairingCode());
    connection->answerInvite(0, std::nullopt);
    executor->runReady();
    EXPECT_FALSE(state.activeInvite());
    // The text of the exception from the connection is appended to the message the owner sees.
    EXPECT_EQ(state.pairingErrorMessage(), "生成配对码失败：invite refused");
}

TEST_F(HostOperationsTest, OnlyTheNewestGenerationIsStored) {
    run(operations->generatePairingCode());
    run(operations->generatePairingCode());
    // The answers arrive in reverse order: the second request is answered first, and the late
    // answer to the first must not overwrite it.
    connection->answerInvite(1, invite("newest"));
    executor->runReady();
    connection->answerInvite(0, invite("older", 60'000));
    executor->runReady();
    EXPECT_EQ(state.activeInvite()->code, "newest");
    EXPECT_EQ(state.inviteRemainingSeconds(), 119);
    // The older code is dropped on the host alone; a withdrawal here could hit the newer invite,
    // because the call names none.
    EXPECT_EQ(count("c cancelInvite"), 0);
    // The older invite would have run out after these 60 s, while the newest still has 59.5 s
    // left.
    advance(60'000);  // the older invite's countdown never ran
    EXPECT_TRUE(state.activeInvite());
}

TEST_F(HostOperationsTest, AGenerationThatEndsAfterACancelIsWithdrawnAtOnce) {
    run(operations->generatePairingCode());
    // The cancel arrives while the request is still open, so there is no code to clear yet, but
    // the withdrawal is sent anyway.
    run(operations->cancelPairingInvite());
    EXPECT_EQ(count("c cancelInvite"), 1);
    connection->answerInvite(0, invite("late"));
    executor->runReady();
    EXPECT_FALSE(state.activeInvite());
    EXPECT_EQ(state.inviteRemainingSeconds(), 0);
    // The late code needs a withdrawal of its own, since the first one was sent before that code
    // was known.
    EXPECT_EQ(count("c cancelInvite"), 2);
}

TEST_F(HostOperationsTest, PauseWithoutAControllerChangesOnlyTheState) {
    connected = false;
    run(operations->togglePaused());
    EXPECT_TRUE(state.isPaused());
    run(operations->togglePaused());
    EXPECT_FALSE(state.isPaused());
    run(operations->pauseAccepting());
    EXPECT_TRUE(state.isPaused());
    // Without a controller nothing may be sent, yet the pause is kept in the state.
    EXPECT_TRUE(log->empty());

    connected = true;
    run(operations->togglePaused());
    EXPECT_EQ(*log, std::vector<std::string>{"c setPaused"});
}

TEST_F(HostOperationsTest, AnApprovalIsAnsweredOnceAndItsPanelClosedOnce) {
    state.setPendingApproval(
        PendingConnectionApproval{"s1", "v1", "Viewer", AccessLevel::control, AccessLevel::view});
    state.setShouldOpenApprovalWindow(true);
    operations->resolvePendingApproval(false);
    // The first answer clears the pending approval, so this opposite one finds nothing to resolve:
    // one deny in the log and one closed panel.
    operations->resolvePendingApproval(true);
    EXPECT_EQ(*log, std::vector<std::string>{"c approval s1 deny"});
    EXPECT_EQ(presenter.opened, std::vector<std::string>{"close approval"});
    EXPECT_FALSE(state.pendingApproval());
    EXPECT_FALSE(state.shouldOpenApprovalWindow());
}

TEST_F(HostOperationsTest, AViewerRemovedWhileEditedStaysRemoved) {
    test::runToEnd(*executor, store->upsertViewer(test::sampleViewer("v1", "iPad")));
    auto edited = test::sampleViewer("v1", "renamed");
    run(operations->removeViewer("v1"));
    // The edit holds a record from before the removal. Saving it must not bring the viewer back,
    // and the revocation in the store must stand.
    run(operations->updatePairedViewer(edited));
    EXPECT_TRUE(state.pairedViewers().empty());
    EXPECT_TRUE(test::runToEnd(*executor, store->isRevoked("v1")));
    EXPECT_EQ(count("c revokeViewer v1"), 1);

    test::runToEnd(*executor, store->upsertViewer(test::sampleViewer("v2", "Mac")));
    run(operations->updatePairedViewer(test::sampleViewer("v2", "Studio")));
    ASSERT_EQ(state.pairedViewers().size(), 1u);
    EXPECT_EQ(state.pairedViewers()[0].name, "Studio");
    // The count covers the removal and both updates of this test together.
    EXPECT_EQ(count("c refreshRequestGuard"), 2);
}

TEST_F(HostOperationsTest, LoweringTheSessionsViewerRestrictsTheRunningSession) {
    test::runToEnd(*executor, store->upsertViewer(test::sampleViewer("v1", "iPad")));
    test::runToEnd(*executor, store->upsertViewer(test::sampleViewer("v2", "Mac")));
    // Marks v1 as the viewer in session; this decides which of the edits below may touch the
    // running session.
    ActiveSessionSnapshot session;
    session.sessionId = "s1";
    session.viewerId = "v1";
    state.setActiveSession(session);
    const auto v1 = test::sampleViewer("v1", "iPad");
    struct Case {
        PairedViewerRecord record;
        AccessLevel access;
        // A running total over the loop, not a count per case: it stays at 0 for the first two and
        // reaches 1 with the third.
        int restrictions;  // calls so far
    } cases[] = {
        {v1, AccessLevel::control, 0},                            // raised: next connection
        {test::sampleViewer("v2", "Mac"), AccessLevel::view, 0},  // not in session
        {v1, AccessLevel::view, 1},
    };
    for (const Case& c : cases) {
        run(operations->saveViewerEdits(c.record, c.access, true));
        EXPECT_EQ(count("c restrictSessionToView v1"), c.restrictions);
    }
    const auto stored = test::runToEnd(*executor, store->viewer("v1"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access, AccessLevel::view);
    // The restriction does not replace the save: the lowered access and the confirmation setting
    // are in the store for later connections.
    EXPECT_TRUE(stored->confirmEachTime);
}

TEST_F(HostOperationsTest, StopSessionEndsItForTheHostWithTheViewerTold) {
    run(operations->stopSessionNow());
    run(operations->endSessionsForQuit());
    // Stopping by hand and quitting look the same to the controller: the same reason, and the
    // viewer is told.
    EXPECT_EQ(count("c endSession hostQuit notify"), 2);
    // The quit's end is the last thing the controller is asked.
    EXPECT_EQ(log->back(), "c endSession hostQuit notify");
}

TEST_F(HostOperationsTest, QuitWaitsForAHungSessionEndOnlyUpToItsBound) {
    test::HeldCalls hung;
    // The cast holds because the connection's controller is a FakeController. The hold keeps the
    // session's end open until the test releases it.
    static_cast<test::FakeController&>(connection->controller()).endHold = [&hung]() -> Task<> {
        co_await hung.wait();
    };
    bool quitDone = false;
    // The coroutine takes what it needs as parameters rather than captures: the lambda is a
    // temporary that is gone after this statement, while the coroutine is still suspended.
    spawn(*executor, [](std::shared_ptr<HostOperations> ops, bool& done) -> Task<> {
        co_await ops->endSessionsForQuit();
        done = true;
    }(operations, quitDone));
    executor->runReady();
    EXPECT_EQ(hung.parked(), 1u);
    // One millisecond short of the bound the quit still waits; the next one lets it finish
    // although the session's end is still parked.
    timers.advanceBy(HostOperations::quitSessionEndBoundMs - 1);
    executor->runReady();
    EXPECT_FALSE(quitDone);
    timers.advanceBy(1);
    executor->runReady();
    EXPECT_TRUE(quitDone);
    // Releasing the end also lets the suspended call finish while the local it waits on still
    // exists.
    hung.release(true);  // a late end changes nothing
    executor->runReady();
    EXPECT_EQ(count("c endSession hostQuit notify"), 1);
}

TEST_F(HostOperationsTest, ExportReplacesTheChosenFileOnlyWithACompleteCopy) {
    const fs::path target = folder.path() / "saved.log";
    writeAll(target, "the owner's old file");

    // Cancelled: nothing outside the export folder.
    run(operations->exportDiagnostics());
    EXPECT_EQ(picker.asked.at(0),
              std::pair(std::string("导出诊断日志"), exportFile.filename().string()));
    EXPECT_EQ(listed(folder.path()), (std::vector<std::string>{"export", "saved.log"}));
    EXPECT_TRUE(revealer.revealed.empty());

    // A copy that cannot be read: the old file stays, the owner is told.
    picker.choice = target;
    // Takes the source away, so the copy fails after a target has been chosen.
    fs::remove(exportFile);
    // A separate set of operations whose export names the file without writing it; the fixture's
    // own would create it again and the copy would succeed.
    auto failing = [&] {
        HostOperationsParts parts;
        parts.state = &state;
        parts.main = executor.get();
        parts.savePicker = &picker;
        parts.revealer = &revealer;
        parts.exportDiagnosticsFile = [this] { return exportFile; };
        return std::make_shared<HostOperations>(parts);
    }();
    run(failing->exportDiagnostics());
    EXPECT_EQ(readAll(target), "the owner's old file");
    ASSERT_TRUE(state.operationError());
    EXPECT_TRUE(state.operationError()->starts_with("导出诊断日志失败："));
    // The same listing as before shows that the failed copy left no partial file beside the
    // target.
    EXPECT_EQ(listed(folder.path()), (std::vector<std::string>{"export", "saved.log"}));

    // A folder at the chosen place is never replaced.
    const fs::path folderTarget = folder.path() / "logs";
    fs::create_directories(folderTarget);
    // A file inside makes it visible if the folder were emptied or replaced.
    writeAll(folderTarget / "keep.txt", "kept");
    picker.choice = folderTarget;
    run(operations->exportDiagnostics());
    EXPECT_EQ(state.operationError(), "导出诊断日志失败：所选位置是一个文件夹");
    EXPECT_EQ(listed(folderTarget), std::vector<std::string>{"keep.txt"});

    // Success: the new copy replaces the file and exactly it is shown.
    picker.choice = target;
    run(operations->exportDiagnostics());
    // A successful export also clears the message left by the failed one before it.
    EXPECT_FALSE(state.operationError());
    EXPECT_EQ(readAll(target), "diagnostics");
    EXPECT_EQ(revealer.revealed, std::vector<fs::path>{target});
    EXPECT_EQ(listed(folder.path()), (std::vector<std::string>{"export", "logs", "saved.log"}));
}

TEST_F(HostOperationsTest, AFailedExportSaysSoAndAsksNothing) {
    HostOperationsParts parts;
    parts.state = &state;
    parts.main = executor.get();
    parts.savePicker = &picker;
    // Fails before there is a file to offer, so the owner must not be asked for a place to save
    // it.
    parts.exportDiagnosticsFile = []() -> fs::path { throw std::runtime_error("disk full"); };
    auto failing = std::make_shared<HostOperations>(parts);
    run(failing->exportDiagnostics());
    EXPECT_EQ(state.operationError(), "导出诊断日志失败：disk full");
    EXPECT_TRUE(picker.asked.empty());
}

struct PermissionCase {
    const char* name;
    HostPermission permission;
    bool askedBefore;
    bool grantedInTheGrace;  // the owner grants it within the 0.45 s
    // No value means that no hint comes, 0 that it comes at once, and 450 that it comes after the
    // grace of 0.45 s.
    std::optional<std::int64_t> hintAfterMs;
};

class HostPermissionRequestTest : public HostOperationsTest,
                                  public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(HostPermissionRequestTest, HintWhileStillMissing) {
    const auto& c = GetParam();
    const bool screen = c.permission == HostPermission::screenRecording;
    // A function rather than a stored task, because the request may be made twice and each call
    // needs a task of its own.
    auto request = [&] {
        return screen ? operations->requestScreenRecordingPermission()
                      : operations->requestAccessibilityPermission();
    };
    if (c.askedBefore) {
        // Uses up the first request: 500 ms let its delayed hint appear, and the hint is then
        // cleared so that the next one can be told from it.
        run(request());
        advance(500);
        state.setPermissionHint(std::nullopt);
    }
    run(request());
    EXPECT_TRUE(screen ? state.hasPromptedScreenRecording() : state.hasPromptedAccessibility());
    // From the second request on the hint is shown without a grace, so no time is moved here.
    if (c.hintAfterMs == 0) {
        EXPECT_EQ(state.permissionHint(), screen ? "no screen" : "no input");
        return;
    }
    EXPECT_FALSE(state.permissionHint());
    // 400 ms lie before the 450 ms of the grace and the 100 ms further down go past it, so the
    // hint has to appear between the two checks.
    advance(400);
    EXPECT_FALSE(state.permissionHint());
    if (c.grantedInTheGrace) {
        // Set straight in the state while the sources still say missing, so the decision at the
        // end of the grace follows the state.
        state.setScreenPermission(ScreenCapturePermissionState::authorized);
        state.setAccessibilityGranted(true);
    }
    advance(100);
    EXPECT_EQ(state.permissionHint().has_value(), c.hintAfterMs.has_value());
}

// Input has no case with a grant during the grace; the screen case covers that path.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostPermissionRequestTest,
    ::testing::Values(
        PermissionCase{"ScreenFirst", HostPermission::screenRecording, false, false, 450},
        PermissionCase{"ScreenFirstGranted", HostPermission::screenRecording, false, true,
                       std::nullopt},
        PermissionCase{"ScreenLater", HostPermission::screenRecording, true, false, 0},
        PermissionCase{"InputFirst", HostPermission::input, false, false, 450},
        PermissionCase{"InputLater", HostPermission::input, true, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostOperationsTest, AGrantedPermissionGivesNoHint) {
    // The state has not heard of this grant yet: the request has to ask the sources first, then it
    // stores the permission and drops the old hint.
    sources.screen = ScreenCapturePermissionState::authorized;
    state.setPermissionHint("stale");
    run(operations->requestScreenRecordingPermission());
    EXPECT_FALSE(state.permissionHint());
    EXPECT_FALSE(state.screenPermission() != ScreenCapturePermissionState::authorized);
}

TEST_F(HostOperationsTest, LoginItemSwitchShowsTheEntryAsItIs) {
    struct Case {
        bool failing, enable, shown;
    };
    // The cases build on each other. The second switches the entry off, so the failing third one
    // starts from an absent entry and has to show off although on was asked for.
    for (const auto& c :
         {Case{false, true, true}, Case{false, false, false}, Case{true, true, false}}) {
        loginItem.failing = c.failing;
        operations->setLaunchAtLogin(c.enable);
        EXPECT_EQ(state.launchAtLogin(), c.shown) << c.failing << c.enable;
    }
    loginItem.failing = false;
    operations->setLaunchAtLogin(true);
    loginItem.failing = true;
    operations->setLaunchAtLogin(false);  // the entry could not be removed
    // The switch follows the entry that is still there, not the value the owner asked for.
    EXPECT_TRUE(state.launchAtLogin());
}

}  // namespace
}  // namespace kx
