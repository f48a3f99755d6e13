#include <gtest/gtest.h>

#include <functional>

#include "Vantorix_Viewer/core/presentation/BannerRows.hpp"
#include "Vantorix_Viewer/core/presentation/QuickUnlockSheetModel.hpp"
#include "Vantorix_Viewer/core/presentation/SessionOverlayModel.hpp"
#include "Vantorix_Viewer/core/presentation/SessionScreenModel.hpp"
#include "Vantorix_Viewer/core/presentation/ViewerPalette.hpp"

namespace kx {
namespace {

using Case = ViewerSessionPhase::Case;

struct StateFixture {
    StateFixture() {
        SessionGrants control;
        control.access = AccessLevel::control;
        state.setActiveGrants(control);
    }
    void host(std::string id = "h1", std::string name = "Studio") {
        PairedHostRecord h;
        h.deviceId = std::move(id);
        h.name = std::move(name);
        state.setActiveHost(h);
    }
    void locked(std::optional<bool> locked = true) {
        ControlHostState hs;
        hs.screenLocked = locked;
        state.setHostState(hs);
    }
    InMemorySettingsStore settings;
    ViewerAppState state{settings, "wss://default.test/v1/ws"};
};

TEST(SessionScreenModel, LivenessOverPhaseAndTheFourBlockingFlags) {
    const std::vector<std::pair<Case, bool>> phases = {
        {Case::idle, false},        {Case::requesting, false}, {Case::awaitingApproval, false},
        {Case::negotiating, false}, {Case::connecting, false}, {Case::firstFrame, true},
        {Case::inputReady, true},   {Case::ended, false}};
    for (const auto& [phase, live] : phases) {
        StateFixture f;
        f.state.setSessionPhase(phase == Case::ended
                                    ? ViewerSessionPhase::ended(SessionEndReason::hostQuit)
                                    : ViewerSessionPhase::of(phase));
        EXPECT_EQ(SessionScreenModel::isSessionLive(f.state), live) << static_cast<int>(phase);
    }
    // Reconnecting is live only after this session's first frame.
    StateFixture f;
    f.state.setSessionPhase(ViewerSessionPhase::of(Case::reconnecting));
    EXPECT_FALSE(SessionScreenModel::isSessionLive(f.state));
    f.state.setFirstFrameMs(420);
    EXPECT_TRUE(SessionScreenModel::isSessionLive(f.state));

    const std::vector<std::pair<const char*, std::function<void(ViewerAppState&)>>> blockers = {
        {"error", [](ViewerAppState& s) { s.setSessionErrorText("x"); }},
        {"reconnection", [](ViewerAppState& s) { s.setIsAutoReconnecting(true); }},
        {"busy", [](ViewerAppState& s) { s.setIsHostBusyConflict(true); }},
        {"take-over", [](ViewerAppState& s) { s.setTakenOverByPeerName("Pad"); }},
    };
    for (const auto& [name, block] : blockers) {
        StateFixture g;
        g.state.setSessionPhase(ViewerSessionPhase::of(Case::inputReady));
        g.state.setFirstFrameMs(420);
        block(g.state);
        EXPECT_FALSE(SessionScreenModel::isSessionLive(g.state)) << name;
    }
}

TEST(SessionScreenModel, LayoutSizesAndCompactLimits) {
    EXPECT_FALSE(SessionScreenModel::isCompactLayout(1080, 700));
    EXPECT_DOUBLE_EQ(SessionScreenModel::drawerWidth(1080), 368);
    EXPECT_DOUBLE_EQ(SessionScreenModel::handleOffsetLimit(700), 238);
    EXPECT_DOUBLE_EQ(SessionScreenModel::drawerWidth(500), 320);
    EXPECT_DOUBLE_EQ(SessionScreenModel::handleOffsetLimit(50), 36);
    EXPECT_TRUE(SessionScreenModel::isCompactLayout(700, 900));
    EXPECT_TRUE(SessionScreenModel::isCompactLayout(1200, 460));
    EXPECT_FALSE(SessionScreenModel::isCompactLayout(701, 461));
    EXPECT_EQ(SessionScreenModel::handleSizes(true), (HandleSizes{40, 52, 32, 44}));
    EXPECT_EQ(SessionScreenModel::handleSizes(false), (HandleSizes{52, 58, 44, 50}));
    EXPECT_TRUE(SessionScreenModel::inputDisabled(false, true, true));
    EXPECT_TRUE(SessionScreenModel::inputDisabled(false, false, false));
    EXPECT_FALSE(SessionScreenModel::inputDisabled(false, false, true));
}

TEST(SessionScreenModel, TheHandleFollowsThePointerWithinItsLimit) {
    SessionScreenModel m;
    m.beginHandleDrag(700);
    // Every change of a long drag: the handle stays under the pointer.
    for (double t : {10.0, 40.0, 100.0}) {
        m.updateHandleDrag(t, 700);
        EXPECT_DOUBLE_EQ(m.handleOffsetY(), t);
    }
    m.updateHandleDrag(500, 700);
    EXPECT_DOUBLE_EQ(m.handleOffsetY(), 238);
    m.endHandleDrag();
    // A second drag starts where the first ended.
    m.beginHandleDrag(700);
    m.updateHandleDrag(-38, 700);
    EXPECT_DOUBLE_EQ(m.handleOffsetY(), 200);
    m.endHandleDrag();
    // A shorter window shows it within the new limit and drags from there.
    EXPECT_DOUBLE_EQ(m.displayedHandleOffset(500), 170);
    m.beginHandleDrag(500);
    m.updateHandleDrag(-10, 500);
    EXPECT_DOUBLE_EQ(m.handleOffsetY(), 160);
}

TEST(SessionScreenModel, AQuickUnlockDialogWithoutAnActiveHostCannotBeShown) {
    StateFixture f;
    const SessionModal unlock{SessionModal::Kind::quickUnlock, true};
    EXPECT_FALSE(SessionScreenModel::canShowModal(unlock, f.state));
    EXPECT_TRUE(SessionScreenModel::canShowModal({SessionModal::Kind::disconnect}, f.state));
    f.host();
    EXPECT_TRUE(SessionScreenModel::canShowModal(unlock, f.state));
}

TEST(SessionScreenModel, SwipeToClose) {
    EXPECT_TRUE(SessionScreenModel::swipeCloses(66, 59));
    EXPECT_TRUE(SessionScreenModel::swipeCloses(66, -59));
    EXPECT_FALSE(SessionScreenModel::swipeCloses(65, 0));
    EXPECT_FALSE(SessionScreenModel::swipeCloses(100, 60));
    EXPECT_FALSE(SessionScreenModel::swipeCloses(-200, 0));
}

TEST(BannerRows, RowsByLockSavedPasswordAccessAndPanel) {
    struct Row {
        const char* name;
        std::function<void(StateFixture&)> arrange;
        bool panelOpen;
        QuickUnlockRow unlock;
        bool badge;
    };
    const std::vector<Row> rows = {
        {"locked, saved",
         [](StateFixture& f) {
             f.host();
             f.locked();
             f.state.setSavedUnlockHostIds({"h1"});
         },
         false, QuickUnlockRow::pill, false},
        {"locked, not saved",
         [](StateFixture& f) {
             f.host();
             f.locked();
         },
         false, QuickUnlockRow::setupBanner, false},
        {"set-up dismissed",
         [](StateFixture& f) {
             f.host();
             f.locked();
             f.state.setHasDismissedUnlockSetupBannerInSession(true);
         },
         false, QuickUnlockRow::none, false},
        {"lock unknown",
         [](StateFixture& f) {
             f.host();
             f.locked(std::nullopt);
         },
         false, QuickUnlockRow::none, false},
        {"no active host", [](StateFixture& f) { f.locked(); }, false, QuickUnlockRow::none, false},
        {"view access",
         [](StateFixture& f) {
             f.host();
             f.locked();
             f.state.setActiveGrants(SessionGrants{});
         },
         false, QuickUnlockRow::none, true},
        {"local view only",
         [](StateFixture& f) {
             f.host();
             f.locked();
             f.state.setLocalViewOnlyOverride(true);
         },
         false, QuickUnlockRow::none, true},
        {"panel open",
         [](StateFixture& f) {
             f.host();
             f.locked();
             f.state.setLocalViewOnlyOverride(true);
         },
         true, QuickUnlockRow::none, false},
    };
    for (const auto& row : rows) {
        StateFixture f;
        row.arrange(f);
        const BannerRows b = BannerRows::from(f.state, row.panelOpen);
        EXPECT_EQ(b.quickUnlock, row.unlock) << row.name;
        EXPECT_EQ(b.viewOnlyBadge, row.badge) << row.name;
    }
}

TEST(BannerRows, PillErrorMicrophoneAndNotice) {
    StateFixture f;
    f.host();
    f.locked();
    f.state.setSavedUnlockHostIds({"h1"});
    f.state.setIsQuickUnlockInFlight(true);
    f.state.setIsMicEnabled(true);
    f.state.setQuickUnlockErrorMessage("wrong");
    f.state.setQuickUnlockNeedsPasswordUpdate(true);
    f.state.setSessionNoticeBanner("note");
    BannerRows b = BannerRows::from(f.state, false);
    EXPECT_TRUE(b.pillBusy);
    EXPECT_EQ(b.unlockIcon, "lock.open.fill");
    EXPECT_EQ(b.pillTitle, "快捷解锁 Mac");
    EXPECT_TRUE(b.micChip);
    EXPECT_EQ(b.errorText, std::string("wrong"));
    EXPECT_TRUE(b.offersPasswordUpdate);
    EXPECT_EQ(b.notice, std::string("note"));
    EXPECT_EQ(BannerRows::from(f.state, false, MacUnlockBiometryKind::touchID).unlockIcon,
              "touchid");
    // An open panel leaves the notice alone.
    b = BannerRows::from(f.state, true);
    EXPECT_EQ(b, (BannerRows{false, QuickUnlockRow::none, false, "lock.open.fill", "快捷解锁 Mac",
                             std::nullopt, false, false, std::string("note")}));
}

TEST(SessionOverlayModel, CardsBackdropsAndTexts) {
    {
        StateFixture f;  // busy wins over the error and shows its text
        f.host();
        f.state.setIsHostBusyConflict(true);
        f.state.setSessionErrorText("busy text");
        const auto m = SessionOverlayModel::from(f.state);
        EXPECT_EQ(m.card, SessionOverlayCard::busy);
        EXPECT_EQ(m.text, "busy text");
        EXPECT_EQ(m.mainButton, std::string("强制接管连接"));
        EXPECT_TRUE(m.mainForcesTakeover);
        EXPECT_EQ(m.secondButton, "取消");
        EXPECT_EQ(m.backdrop, (HostColor{16, 19, 24, 0.92}));
    }
    {
        StateFixture f;  // taken over without a text, no active host: no main button
        f.state.setTakenOverByPeerName("Pad");
        f.state.setHasRenderedAnyFrameInSession(true);
        const auto m = SessionOverlayModel::from(f.state);
        EXPECT_EQ(m.card, SessionOverlayCard::takenOver);
        EXPECT_EQ(m.text, "其他已配对设备已接管这台 Mac 的远程连接。");
        EXPECT_EQ(m.mainButton, std::nullopt);
        EXPECT_EQ(m.secondButton, "返回");
        EXPECT_FALSE(SessionOverlayModel::lightBackdrop(f.state));
        EXPECT_EQ(m.backdrop, (HostColor{16, 19, 24, 0.56}));
    }
    {
        StateFixture f;
        f.host();
        f.state.setSessionErrorText("failed");
        f.state.setIsAutoReconnecting(true);
        const auto m = SessionOverlayModel::from(f.state);
        EXPECT_EQ(m.card, SessionOverlayCard::failed);
        EXPECT_EQ(m.mainButton, std::string("重试"));
        EXPECT_FALSE(m.mainForcesTakeover);
        EXPECT_FALSE(SessionOverlayModel::lightBackdrop(f.state));
    }
    struct Connecting {
        const char* name;
        Case phase;
        bool automatic;
        bool signaling;
        const char* headline;
        const char* detail;
        const char* cancel;
    };
    const std::vector<Connecting> rows = {
        {"signaling down", Case::inputReady, false, false, "正在连接",
         "网络不稳定，正在恢复与「Studio」的连接…", "取消"},
        {"automatic reconnection", Case::reconnecting, true, true, "正在重新连接…",
         "网络不稳定，正在恢复与「Studio」的连接…", "断开并返回"},
        {"reconnecting by itself", Case::reconnecting, false, true, "正在连接",
         "正在连接「Studio」…", "取消"},
        {"requesting", Case::requesting, false, true, "正在连接", "正在查找「Studio」并核验身份…",
         "取消"},
        {"approval", Case::awaitingApproval, false, true, "正在连接",
         "正在等待「Studio」主人点按允许…", "取消"},
        {"first frame", Case::firstFrame, false, true, "正在连接", "已收到首批画面，正在就绪输入…",
         "取消"},
    };
    for (const auto& row : rows) {
        StateFixture f;
        f.host();
        f.state.setSessionPhase(ViewerSessionPhase::of(row.phase));
        f.state.setIsAutoReconnecting(row.automatic);
        f.state.setSignalingConnected(row.signaling);
        const auto m = SessionOverlayModel::from(f.state);
        EXPECT_EQ(m.card, SessionOverlayCard::connecting) << row.name;
        EXPECT_EQ(m.headline, row.headline) << row.name;
        EXPECT_EQ(m.detail, row.detail) << row.name;
        EXPECT_EQ(m.cancelButton, row.cancel) << row.name;
        EXPECT_EQ(SessionOverlayModel::lightBackdrop(f.state), row.automatic) << row.name;
    }
    StateFixture f;  // no active host: "Mac" names it; a seen picture dims lightly
    f.state.setSignalingConnected(true);
    f.state.setHasRenderedAnyFrameInSession(true);
    const auto m = SessionOverlayModel::from(f.state);
    EXPECT_EQ(m.detail, "正在连接「Mac」…");
    EXPECT_EQ(m.backdrop, (HostColor{0, 0, 0, 0.3}));
}

TEST(QuickUnlockSheetModel, StatesButtonsAndDraft) {
    StateFixture f;
    f.host();
    {
        // No saved password, home screen: edit state, plain save, no cancel.
        QuickUnlockSheetModel m(f.state, *f.state.activeHost(), false, false);
        EXPECT_FALSE(m.showsSavedState());
        EXPECT_FALSE(m.showsCancel());
        EXPECT_EQ(m.saveTitle(), "保存并启用");
        EXPECT_TRUE(m.saveDisabled());
        m.setPasswordDraft("   ");
        EXPECT_FALSE(m.saveDisabled());
        m.toggleReveal();
        EXPECT_EQ(m.passwordDraft(), "   ");
        EXPECT_EQ(m.passwordSymbol(), "eye.slash");
        EXPECT_EQ(m.beginSave().value, "   ");
        m.saveFinished(false);  // a failed save keeps the draft and the reveal setting
        EXPECT_EQ(m.saveErrorText(), std::string("保存密码失败，请重试"));
        EXPECT_EQ(m.passwordDraft(), "   ");
        EXPECT_TRUE(m.revealPassword());
        m.beginSave();
        EXPECT_EQ(m.saveErrorText(), std::nullopt);
        m.saveFinished(true);
        EXPECT_EQ(m.passwordDraft(), "");
    }
    f.state.setSavedUnlockHostIds({"h1"});
    f.locked();
    {
        // Saved, in a locked session with control: the unlock button and "save and unlock".
        QuickUnlockSheetModel m(f.state, *f.state.activeHost(), true, false);
        EXPECT_TRUE(m.showsSavedState());
        EXPECT_TRUE(m.showsUnlockButton());
        EXPECT_EQ(m.unlockTitle(), "快捷解锁 Mac");
        m.startUpdate();
        EXPECT_FALSE(m.showsSavedState());
        EXPECT_TRUE(m.showsCancel());
        EXPECT_EQ(m.saveTitle(), "保存并立即解锁");
        // The host reports its screen unlocked: a plain save at once.
        f.locked(false);
        EXPECT_EQ(m.saveTitle(), "保存并启用");
        m.setPasswordDraft("pw");
        m.cancelEdit();
        EXPECT_TRUE(m.showsSavedState());
        EXPECT_EQ(m.passwordDraft(), "");
    }
    {
        // Opened for editing; view-only access never unlocks.
        f.locked(true);
        f.state.setLocalViewOnlyOverride(true);
        QuickUnlockSheetModel m(f.state, *f.state.activeHost(), true, true);
        EXPECT_TRUE(m.showsCancel());
        EXPECT_FALSE(m.canUnlockNow());
        m.cleared();
        EXPECT_FALSE(m.isEditingPassword());
    }
}

}  // namespace
}  // namespace kx
