/*
 * Covers the texts of the history list, of session ends and of the tray popover by comparing
 * finished values. The Chinese expectations are the translation keys themselves, so they rely on
 * no other language being active; the test that switches to English switches back before its
 * checks. The menu tests drive a real HostAppState through its setters and read the rows built
 * from it, each starting from a fresh host that is authorized, connected and without a session.
 */
#include <gtest/gtest.h>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/HistoryRules.hpp"
#include "Vantorix_Host/presentation/MenuBarRules.hpp"
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Host/presentation/SessionEndReasonText.hpp"
#include "protocol/WireEnum.hpp"

namespace kx {
namespace {

// Builds an entry that names its kind. Access, end reason and takeover name keep their defaults,
// so a test sets only the fields it is about.
ConnectionLogEntry event(std::optional<ConnectionLogEventKind> kind,
                         std::optional<std::string> name = std::nullopt) {
    ConnectionLogEntry entry;
    entry.eventKind = kind;
    entry.deviceName = std::move(name);
    return entry;
}

// Builds an entry with a finished summary and sets no kind, which makes historyEventText work from
// the text. The device name is deliberately different from the names in the summaries, so a result
// that says Anna took it from the summary.
ConnectionLogEntry legacy(std::string summary) {
    ConnectionLogEntry entry;
    entry.summary = std::move(summary);
    entry.deviceName = "iPad";
    return entry;
}

TEST(SessionEndReasonText, EveryReasonHasItsText) {
    const std::vector<std::pair<SessionEndReason, std::string>> table = {
        {SessionEndReason::notPaired, "设备未配对"},
        {SessionEndReason::revoked, "访问权限已撤销"},
        {SessionEndReason::paused, "已暂停接受连接"},
        {SessionEndReason::busy, "正在被其他设备连接"},
        {SessionEndReason::denied, "已拒绝连接"},
        {SessionEndReason::timeout, "连接超时"},
        {SessionEndReason::versionUnsupported, "应用版本不兼容"},
        {SessionEndReason::permissionScreen, "缺少屏幕录制权限"},
        {SessionEndReason::permissionInput, "缺少辅助功能权限"},
        {SessionEndReason::noPath, "网络暂时不可达"},
        {SessionEndReason::relayDeclined, "连接已取消"},
        {SessionEndReason::relayNoQuota, "网络暂时不可达"},
        {SessionEndReason::networkChanged, "网络发生切换"},
        {SessionEndReason::hostQuit, "本机主动停止"},
        {SessionEndReason::viewerClosed, "对方主动断开"},
        {SessionEndReason::takenOver, "被其他设备接管"},
        {SessionEndReason::internal, "连接意外中断"},
    };
    // Ties the table to the enumeration: a new reason changes the count from allCases and stops
    // the test here until its row is added.
    ASSERT_EQ(table.size(), allCases<SessionEndReason>().size());
    for (const auto& [reason, text] : table) EXPECT_EQ(sessionEndReasonText(reason), text);
}

TEST(HistoryEventText, ByKind) {
    auto control = event(ConnectionLogEventKind::sessionStarted, "Anna");
    control.access = AccessLevel::control;
    auto view = event(ConnectionLogEventKind::sessionStarted, "Anna");
    view.access = AccessLevel::view;
    auto ended = event(ConnectionLogEventKind::sessionEnded, "Anna");
    // Copied from an entry without an end reason, so that entry stays as the case where only the
    // bare ended text can be shown.
    auto quit = ended;
    quit.endReason = SessionEndReason::hostQuit;
    auto takenOver = ended;
    takenOver.endReason = SessionEndReason::takenOver;
    takenOver.takeoverPeerName = "Ben";
    auto takenOverUnnamed = takenOver;
    // A present but empty name must count as no name, which gives the general text of the reason
    // instead of empty brackets.
    takenOverUnnamed.takeoverPeerName = "";
    // The started entry with no access set reads as viewing, the lesser of the two rights.
    const std::vector<std::pair<ConnectionLogEntry, std::string>> table = {
        {event(ConnectionLogEventKind::paired, "Anna"), "已配对 Anna"},
        {event(ConnectionLogEventKind::paired), "已配对 设备"},
        {control, "Anna 开始控制"},
        {view, "Anna 开始查看"},
        {event(ConnectionLogEventKind::sessionStarted, "Anna"), "Anna 开始查看"},
        {ended, "会话已结束"},
        {quit, "会话结束（本机主动停止）"},
        {takenOver, "会话结束（已被「Ben」接管）"},
        {takenOverUnnamed, "会话结束（被其他设备接管）"},
    };
    for (const auto& [entry, text] : table) EXPECT_EQ(historyEventText(entry), text);
    // An entry without a name is headed by the system's name, although its text above speaks of a
    // device.
    EXPECT_EQ(historyHeadName(event(ConnectionLogEventKind::paired)), "系统");
    EXPECT_EQ(historyHeadName(event(ConnectionLogEventKind::paired, "Anna")), "Anna");
}

// Older entries carry only their finished summary; the first pattern that matches decides.
TEST(HistoryEventText, RewordsLegacySummariesInOrder) {
    // The codes in brackets are matched exactly: host_quit becomes its reason's text, while
    // Host_Quit and empty brackets leave only the plain ended text. A summary that fits no pattern
    // comes back unchanged, and its %@ must not be taken for a placeholder.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"已配对 Anna 开始控制", "已配对 Anna 开始控制"},
        {"Anna 开始控制", "Anna 开始控制"},
        {"Anna 开始查看", "Anna 开始查看"},
        {"会话结束（已被「Ben」接管）", "会话结束（已被「Ben」接管）"},
        {"会话结束（relay_no_quota）", "会话结束（网络暂时不可达）"},
        {"会话结束（host_quit）", "会话结束（本机主动停止）"},
        {"会话结束（Host_Quit）", "会话已结束"},
        {"会话结束（）", "会话已结束"},
        {"有人来过 %@ <b>", "有人来过 %@ <b>"},
        {"", ""},
    };
    for (const auto& [summary, text] : table) {
        EXPECT_EQ(historyEventText(legacy(summary)), text) << summary;
    }
}

TEST(HistoryEventText, FollowsTheInterfaceLanguage) {
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    // The active language outlives this test, so all texts are gathered first and the language is
    // set back before anything is compared.
    L10n::setActiveBundle(languageBundle("en", KX_TRANSLATIONS_SOURCE_DIR), "en");
    auto quit = event(ConnectionLogEventKind::sessionEnded, "Anna");
    quit.endReason = SessionEndReason::hostQuit;
    const auto english = historyEventText(quit);
    const auto rewordedEnglish = historyEventText(legacy("会话结束（host_quit）"));
    const auto head = historyHeadName(event(ConnectionLogEventKind::paired));
    // The pairing prefix is tried before the session suffixes.
    const auto pairedFirst = historyEventText(legacy("已配对 Anna 开始控制"));
    // The state and its rows are temporaries that are gone after this statement; auto copies the
    // title out of them in time.
    const auto quitRow = menuRows(HostAppState(settings, power, {}), false).back().title;
    L10n::setActiveBundle(nullptr, "zh-Hans");
    // Only the prefix is translated, and what follows it is kept as the device's name. Had the
    // suffix been tried first, the Chinese tail would have been reworded instead.
    EXPECT_EQ(pairedFirst, "Paired Anna 开始控制");
    EXPECT_EQ(quitRow, "Quit Vantorix");
    // An entry with a kind and an old summary of the same event must read alike.
    EXPECT_EQ(english, rewordedEnglish);
    // Looks only for leftover Chinese, so the English wording can change without breaking the
    // test.
    EXPECT_EQ(english.find("会话"), std::string::npos) << english;
    EXPECT_EQ(head.find("系统"), std::string::npos) << head;
}

class MenuBarRulesTest : public ::testing::Test {
  protected:
    // Starts from a host with nothing in the way, so that a test can take away one condition and
    // see its effect alone.
    MenuBarRulesTest() : state(settings, power, {"书房的电脑", "wss://signal.test/v1/ws", false}) {
        state.setScreenPermission(ScreenCapturePermissionState::authorized);
        state.setSignalingConnected(true);
        state.setAccessibilityGranted(true);
    }
    std::vector<MenuBarAction> actions(bool showController = false) const {
        std::vector<MenuBarAction> out;
        for (const auto& row : menuRows(state, showController)) out.push_back(row.action);
        return out;
    }
    // Returns a reference into the member `rows`, which the next call replaces, so a result must
    // be used before calling again. The rows are built without the controller row, which means
    // that asking for openController throws.
    const MenuBarRow& row(MenuBarAction action) {
        rows = menuRows(state, false);
        for (const auto& r : rows)
            if (r.action == action) return r;
        // There is no row to refer to, and throwing makes the test fail with a message at once.
        throw std::runtime_error("row missing");
    }
    void startSession() {
        ActiveSessionSnapshot session;
        session.viewerName = "Anna";
        session.effectiveAccess = AccessLevel::control;
        state.setActiveSession(session);
    }
    // Members are created in this order and destroyed in reverse: the settings and power objects
    // must come before the state, whose constructor is given both.
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state;
    std::vector<MenuBarRow> rows;
};

using A = MenuBarAction;

TEST_F(MenuBarRulesTest, RowsWithoutASession) {
    // Compares the whole list, dividers included, so a row added, dropped or moved shows up here.
    EXPECT_EQ(actions(), (std::vector<A>{A::pauseOrResume, A::divider, A::addViewer,
                                         A::pairedDevices, A::permissions, A::history, A::settings,
                                         A::exportDiagnostics, A::divider, A::quit}));
    EXPECT_EQ(actions(true).front(), A::openController);
    EXPECT_EQ(row(A::pauseOrResume).title, "暂停接受连接");
    EXPECT_EQ(row(A::pauseOrResume).icon, "pause.circle");
    EXPECT_FALSE(row(A::addViewer).disabled);
    // A count of zero is still shown, as text; a row that has no count holds an empty optional
    // instead.
    EXPECT_EQ(row(A::pairedDevices).trailingCount, "0");
    EXPECT_EQ(row(A::quit).title, "退出 Vantorix");
    EXPECT_EQ(row(A::quit).accent, HostPalette::danger);
    EXPECT_EQ(row(A::history).trailingCount, std::nullopt);
}

TEST_F(MenuBarRulesTest, ScreenMissingShowsTheSetupRowAndBlocksAdding) {
    state.setScreenPermission(ScreenCapturePermissionState::denied);
    const auto list = actions();
    // Asserted rather than expected, because the next lines index into the list.
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0], A::continueScreenSetup);
    // The setup row has no divider after it, so the pause row follows directly.
    EXPECT_EQ(list[1], A::pauseOrResume);
    EXPECT_EQ(row(A::continueScreenSetup).accent, HostPalette::warning);
    EXPECT_TRUE(row(A::addViewer).disabled);
}

TEST_F(MenuBarRulesTest, PauseRowFollowsPauseAndSession) {
    startSession();
    EXPECT_EQ(row(A::pauseOrResume).title, "停止并暂停接受连接");
    EXPECT_TRUE(row(A::addViewer).disabled);
    EXPECT_TRUE(pauseRow(false, true).pausesRunningSession);
    state.setIsPaused(true);  // the session the pause ends is still present
    EXPECT_EQ(row(A::pauseOrResume).title, "恢复接受连接");
    EXPECT_EQ(row(A::pauseOrResume).icon, "play.circle");
    EXPECT_FALSE(pauseRow(true, true).pausesRunningSession);
    // Once paused, a session makes no difference to any field of the row.
    EXPECT_EQ(pauseRow(true, false), pauseRow(true, true));
}

TEST_F(MenuBarRulesTest, SessionCardLines) {
    ActiveSessionSnapshot session;
    // The markup and the placeholder must come out as they went in, which holds because the name
    // is joined on and never used as a format.
    session.viewerName = "Anna <b>%@";
    EXPECT_EQ(elapsedText(3725), "62 分 5 秒");
    EXPECT_EQ(elapsedText(59), "0 分 59 秒");
    // The path kind is still at its default, unknown, so the card says it is connecting and takes
    // the warning colour whatever the other figures are.
    auto card = sessionCard(session, 3725);
    EXPECT_EQ(card.viewerLine, "Anna <b>%@ · 仅查看");
    EXPECT_EQ(card.qualityLine, "正在连接 · 62 分 5 秒");
    EXPECT_EQ(card.qualityColor, HostPalette::warning);
    EXPECT_EQ(card.micText, "远端麦克风已关闭");
    session.effectiveAccess = AccessLevel::control;
    session.pathKind = PathKind::direct;
    // 70 ms lies between the limits of 65 and 160, so with the loss left at its default the level
    // is fair.
    session.rttMs = 70;
    session.remoteMicLive = true;
    card = sessionCard(session, 0);
    EXPECT_EQ(card.viewerLine, "Anna <b>%@ · 查看与控制");
    EXPECT_EQ(card.qualityLine, "网络一般 · 0 分 0 秒");
    EXPECT_EQ(card.qualityColor, color(NetworkQualityLevel::fair));
    EXPECT_EQ(card.micText, "远端麦克风正在传入");
    session.isDegraded = true;
    // Degraded alone lowers the level to poor, though 70 ms has not changed. Searching backwards
    // from position 0 can match only at the start, so this is a test of the prefix.
    EXPECT_EQ(sessionCard(session, 0).qualityLine.rfind("网络较差", 0), 0u);
}

TEST(TrayIcon, OneOwnIconPerStatus) {
    const std::vector<std::pair<HostStatusKind, std::string_view>> table = {
        {HostStatusKind::inSession, "tray-active"},
        {HostStatusKind::paused, "tray-paused"},
        {HostStatusKind::screenPermissionMissing, "tray-warning"},
        {HostStatusKind::readyViewOnly, "tray-view-only"},
        {HostStatusKind::offline, "tray-offline"},
        {HostStatusKind::ready, "tray-ready"},
    };
    // These are the names of the icon files, so changing one means renaming its drawing as well.
    for (const auto& [kind, icon] : table) EXPECT_EQ(trayIconFor(kind), icon);
    EXPECT_EQ(statusColor(HostStatusKind::inSession), HostPalette::mint);
    EXPECT_EQ(statusColor(HostStatusKind::ready), HostPalette::mint);
    EXPECT_EQ(statusColor(HostStatusKind::offline), HostPalette::warning);
}

}  // namespace
}  // namespace kx
