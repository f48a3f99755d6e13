// The home screen's rules as tables: layout metrics, host status and connect button over
// signaling, presence, permissions, access and the local view-only choice, the detail rows, the
// offline explanation, the embedded window's host side, the dialogs' rules and report lines.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "KXSession/PairingCodeDigits.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/presentation/HomeDialogRules.hpp"
#include "Vantorix_Viewer/core/presentation/HomeScreenRules.hpp"
#include "Vantorix_Viewer/core/presentation/tests/ExpectTranslated.hpp"

namespace kx {
namespace {

using S = PresenceStateStatus;
using P = ScreenCapturePermissionState;

TEST(HomeMetrics, FollowTheWindowSize) {
    struct Case {
        double w, h, unit, list, detail;
    } cases[] = {
        {1040, 680, 9.7376, 316.16, 722.84},  // the first size
        {880, 580, 8.3056, 267.52, 611.48},   // the minimum
        {1700, 1000, 14.32, 500, 1199},       // the list stops growing
        {3000, 2000, 18, 500, 2499},          // the unit stops at 18
        {600, 580, 6, 255, 344},              // the list's floor
        {500, 400, 5, 255, 320},              // the detail pane's floor
    };
    for (const auto& c : cases) {
        const auto m = HomeMetrics::forSize(c.w, c.h);
        EXPECT_NEAR(m.unit, c.unit, 1e-9) << c.w;
        EXPECT_NEAR(m.listWidth, c.list, 1e-9) << c.w;
        EXPECT_NEAR(m.detailWidth, c.detail, 1e-9) << c.w;
        EXPECT_LE(m.unit, 18);
        EXPECT_GE(m.detailWidth, 320);
    }
    const auto first = HomeMetrics::forSize(1040, 680);
    EXPECT_NEAR(first.unit, 9.74, 0.005);
    EXPECT_NEAR(first.rowNameSize, 19.24, 1e-9);
    EXPECT_NEAR(first.rowMinimumHeight, 79.248, 1e-9);
    EXPECT_NEAR(first.connectWidth, 292.128, 1e-9);
    EXPECT_NEAR(first.connectHeight, 58.4256, 1e-9);
    EXPECT_NEAR(first.ellipsisSize, 44, 1e-9);
}

PairedHostRecord host(std::optional<S> status, bool screen, bool input, AccessLevel access) {
    PairedHostRecord record;
    record.deviceId = "mac-1";
    record.name = "书房";
    record.lastKnownStatus = status;
    record.lastKnownPermissions.screen = screen;
    record.lastKnownPermissions.input = input;
    record.access = access;
    return record;
}

TEST(HostStatusAndConnect, FollowSignalingPresencePermissionsAccessAndTheLocalChoice) {
    constexpr auto C = AccessLevel::control;
    constexpr auto V = AccessLevel::view;
    struct Case {
        const char* what;
        bool signaling;
        std::optional<S> status;
        bool screen, input;
        AccessLevel access;
        bool localViewOnly;
        std::string_view text;
        HostColor color;
        std::string_view connectLabel;
        ConnectAction action;
        std::string_view accessValue;
    } cases[] = {
        {"signaling down", false, S::online, true, true, C, false, "离线", HomeColors::grey,
         "查看离线原因", ConnectAction::offlineHelp, "查看与控制"},
        {"never heard of", true, std::nullopt, true, true, C, false, "离线", HomeColors::grey,
         "查看离线原因", ConnectAction::offlineHelp, "查看与控制"},
        {"offline", true, S::offline, true, true, C, false, "离线", HomeColors::grey,
         "查看离线原因", ConnectAction::offlineHelp, "查看与控制"},
        {"paused", true, S::paused, true, true, C, false, "已暂停", HomeColors::amber,
         "查看离线原因", ConnectAction::offlineHelp, "查看与控制"},
        {"no screen permission", true, S::online, false, true, C, false, "缺录屏权限",
         HomeColors::amber, "查看离线原因", ConnectAction::offlineHelp, "查看与控制"},
        {"online, control", true, S::online, true, true, C, false, "在线", HomeColors::mint, "连接",
         ConnectAction::connect, "查看与控制"},
        {"online, view access", true, S::online, true, true, V, false, "仅可查看",
         HomeColors::amber, "仅查看", ConnectAction::connect, "仅可查看"},
        {"online, no input permission", true, S::online, true, false, C, false, "仅可查看",
         HomeColors::amber, "仅查看", ConnectAction::connect, "仅可查看"},
        {"online, local view only", true, S::online, true, true, C, true, "在线", HomeColors::mint,
         "仅查看", ConnectAction::connect, "仅可查看"},
    };
    for (const auto& c : cases) {
        const auto record = host(c.status, c.screen, c.input, c.access);
        EXPECT_EQ(hostStatus(record, c.signaling), (HostStatusLook{c.text, c.color})) << c.what;
        const auto flags = connectFlags(record, c.signaling, c.localViewOnly);
        const auto button = connectButton(flags);
        EXPECT_EQ(button.label, c.connectLabel) << c.what;
        EXPECT_EQ(button.action, c.action) << c.what;
        EXPECT_EQ(button.showsArrow, c.action == ConnectAction::connect) << c.what;
        EXPECT_EQ(button.fill, flags.canConnect ? HomeColors::mint : HomeColors::mutedButton)
            << c.what;
        EXPECT_EQ(accessRowValue(flags.viewOnly), c.accessValue) << c.what;
    }
}

TEST(HostDetailRows, QuickUnlockValueFollowsTheSavedIds) {
    const std::set<std::string> saved{"mac-1"};
    EXPECT_EQ(quickUnlockRowValue(saved, "mac-1"), "已开启");
    EXPECT_EQ(quickUnlockRowValue(saved, "mac-2"), "未设置");
    EXPECT_TRUE(accessChoiceOffered(host(S::online, true, true, AccessLevel::control)));
    EXPECT_FALSE(accessChoiceOffered(host(S::online, true, false, AccessLevel::control)));
    EXPECT_FALSE(accessChoiceOffered(host(S::online, true, true, AccessLevel::view)));
}

TEST(OfflineHelp, ReasonFollowsSignalingThenTheLastStatus) {
    constexpr auto C = AccessLevel::control;
    const std::string_view network = "网络连接失败，请检查网络后重试。";
    const std::string_view paused =
        "「%@」已暂停接受连接。请在 Mac 顶部菜单栏点击「恢复接受连接」。";
    const std::string_view silent =
        "尚未收到「%@」的在线信号。请检查 Mac 网络、睡眠状态和被控端 Vantorix Host 是否在运行。";
    const std::string_view screen =
        "「%@」在线但缺少「屏幕录制」权限，请在 Mac 端开启录屏权限后再连接。";
    struct Case {
        bool signaling;
        std::optional<S> status;
        bool screen;
        std::string_view reason;
    } cases[] = {
        {false, S::paused, true, network}, {true, S::paused, true, paused},
        {true, S::offline, true, silent},  {true, std::nullopt, true, silent},
        {true, S::online, false, screen},  {true, S::online, true, silent},
    };
    for (const auto& c : cases)
        EXPECT_EQ(offlineHelpReason(host(c.status, c.screen, true, C), c.signaling), c.reason);
}

TEST(HostSide, StatusColourAndTheHostWindowsPage) {
    using K = HostStatusKind;
    for (auto kind : {K::inSession, K::ready})
        EXPECT_EQ(hostSideStatusColor(kind), HomeColors::mint);
    for (auto kind : {K::paused, K::screenPermissionMissing, K::readyViewOnly, K::offline})
        EXPECT_EQ(hostSideStatusColor(kind), HomeColors::hostAmber);
    struct Case {
        P screen;
        bool paired, onboarded;
        HostWindowChoice choice;
    } cases[] = {
        {P::authorized, false, true, {HostWindowPage::pair, false}},
        {P::authorized, true, true, {HostWindowPage::devices, false}},
        {P::missing, true, true, {HostWindowPage::permissions, false}},
        {P::denied, false, true, {HostWindowPage::permissions, false}},
        {P::reconfirmNeeded, true, false, {HostWindowPage::permissions, true}},
        {P::authorized, false, false, {HostWindowPage::pair, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostWindowChoice(c.screen, c.paired, c.onboarded), c.choice);
}

TEST(ReviewPrompt, IsDroppedOverASessionOrADialog) {
    EXPECT_TRUE(ReviewPromptGate::shouldRequest(false, false));
    EXPECT_FALSE(ReviewPromptGate::shouldRequest(true, false));
    EXPECT_FALSE(ReviewPromptGate::shouldRequest(false, true));
    EXPECT_EQ(ReviewPromptGate::delayMs, 450);
}

// The code field keeps only what pairing accepts: decimal digits of any script, as ASCII.
TEST(AddDevice, CodeFieldKeepsTheFirstSixDecimalDigitsOfAnyScript) {
    struct Case {
        const char* typed;
        const char* kept;
        bool enablesPairing;
    } cases[] = {
        {"12 34 56", "123456", true},
        {"1a2b3c4d5e6f", "123456", true},
        {"１２３４５６", "123456", true},  // full-width digits
        {"١٢٣٤٥٦", "123456", true},        // Arabic-Indic digits
        {"1234567", "123456", true},       // a seventh digit is dropped
        {"12345五", "12345", false},       // a CJK numeral is no digit
        {"12345½", "12345", false},        // neither is a fraction
        {"Ⅳ12345", "12345", false},        // nor a Roman numeral
        {"12\xff"
         "3456",
         "123456", true},  // a byte that is not UTF-8
        {"", "", false},
    };
    for (const auto& c : cases) {
        const std::string kept = PairingCodeDigits::fieldText(c.typed);
        EXPECT_EQ(kept, c.kept) << c.typed;
        EXPECT_EQ(codePairingButton(kept, false).enabled, c.enablesPairing) << c.typed;
        // Whatever the field keeps with six digits, pairing takes as it is.
        if (c.enablesPairing) EXPECT_EQ(PairingCodeDigits::normalize(kept), kept) << c.typed;
    }
    EXPECT_EQ(codePairingButton("123456", true), (PairingButtonLook{"正在验证…", false}));
    EXPECT_EQ(codePairingButton("123456", false), (PairingButtonLook{"开始配对", true}));
}

TEST(AddDevice, StepsLinkButtonAndGrantedAccess) {
    EXPECT_EQ(addDeviceStep(false, false), AddDeviceStep::form);
    EXPECT_EQ(addDeviceStep(false, true), AddDeviceStep::verification);
    EXPECT_EQ(addDeviceStep(true, true), AddDeviceStep::success);
    EXPECT_EQ(linkPairingButton(" \n\t ", false), (PairingButtonLook{"通过链接配对", false}));
    EXPECT_EQ(linkPairingButton(" vantorix://pair ", false),
              (PairingButtonLook{"通过链接配对", true}));
    EXPECT_EQ(linkPairingButton("vantorix://pair", true), (PairingButtonLook{"正在配对…", false}));
    EXPECT_EQ(grantedAccessText(AccessLevel::control), "查看与控制");
    EXPECT_EQ(grantedAccessText(AccessLevel::view), "仅查看");
}

TEST(Rename, BlankDraftsCannotBeSavedAndARefusalIsReported) {
    EXPECT_FALSE(RenameRules::savable(""));
    EXPECT_FALSE(RenameRules::savable(" \n\t"));
    EXPECT_TRUE(RenameRules::savable(" 书房 "));
    auto stored = host(S::online, true, true, AccessLevel::control);
    stored.name = "客厅";
    EXPECT_EQ(RenameRules::refusal({stored}, "mac-1", "  客厅\n", std::nullopt), std::nullopt);
    // The store kept the old name.
    stored.name = "书房";
    EXPECT_EQ(RenameRules::refusal({stored}, "mac-1", "客厅", std::nullopt),
              std::string(RenameRules::notSaved));
    EXPECT_EQ(RenameRules::refusal({stored}, "mac-1", "客厅", std::string("磁盘已满")),
              std::string("磁盘已满"));
    // Stored in memory, but the save failed.
    stored.name = "客厅";
    EXPECT_EQ(RenameRules::refusal({stored}, "mac-1", "客厅", std::string("磁盘已满")),
              std::string("磁盘已满"));
    // The host is gone from the list.
    EXPECT_EQ(RenameRules::refusal({}, "mac-1", "客厅", std::nullopt),
              std::string(RenameRules::notSaved));
}

TEST(PreDepartureReport, ContentAndLines) {
    EXPECT_EQ(preDepartureContent(true, true), PreDepartureContent::running);
    EXPECT_EQ(preDepartureContent(false, true), PreDepartureContent::report);
    EXPECT_EQ(preDepartureContent(false, false), PreDepartureContent::empty);
    using L = std::vector<ReportLine>;
    struct Case {
        const char* what;
        PreDepartureTestReport report;
        L lines;
        bool warning;
    } cases[] = {
        {"failed before the screen",
         {.succeeded = false, .isLocalNetworkWarning = true, .failureReason = "连接超时"},
         L{{"画面", "未收到画面"}, {"控制", "未就绪"}, {"原因", "连接超时"}},
         false},
        {"passed on the same network",
         {.succeeded = true,
          .firstFrameMs = 300,
          .inputReadyMs = 500,
          .isLocalNetworkWarning = true},
         L{{"画面", "正常"}, {"控制", "正常"}},
         true},
        {"view only, input ready or not",
         {.succeeded = true,
          .firstFrameMs = 300,
          .inputReadyMs = 500,
          .inputCheckSkippedViewOnly = true},
         L{{"画面", "正常"}, {"控制", "跳过（仅查看）"}},
         false},
        {"view only without input",
         {.succeeded = true, .firstFrameMs = 300, .inputCheckSkippedViewOnly = true},
         L{{"画面", "正常"}, {"控制", "跳过（仅查看）"}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reportLines(c.report), c.lines) << c.what;
        EXPECT_EQ(showsLocalNetworkWarning(c.report), c.warning) << c.what;
    }
}

// Every text the rules yield has an English and a Traditional Chinese entry.
TEST(HomeTexts, EveryTextTheRulesYieldIsTranslated) {
    std::set<std::string> keys{std::string(RenameRules::notSaved), "授予权限：%@", "保存"};
    const std::optional<S> statuses[] = {std::nullopt, S::online, S::paused, S::offline};
    for (bool signaling : {false, true})
        for (auto status : statuses)
            for (bool screen : {false, true})
                for (bool input : {false, true})
                    for (auto access : {AccessLevel::view, AccessLevel::control}) {
                        const auto record = host(status, screen, input, access);
                        keys.insert(std::string(hostStatus(record, signaling).text));
                        keys.insert(std::string(offlineHelpReason(record, signaling)));
                        const auto flags = connectFlags(record, signaling, false);
                        keys.insert(std::string(connectButton(flags).label));
                        keys.insert(std::string(accessRowValue(flags.viewOnly)));
                        keys.insert(std::string(grantedAccessText(access)));
                    }
    for (bool busy : {false, true}) {
        keys.insert(std::string(codePairingButton("", busy).title));
        keys.insert(std::string(linkPairingButton("", busy).title));
    }
    keys.insert(std::string(quickUnlockRowValue({}, "")));
    keys.insert(std::string(quickUnlockRowValue({"a"}, "a")));
    for (const auto& report :
         {PreDepartureTestReport{}, PreDepartureTestReport{.firstFrameMs = 1, .inputReadyMs = 1},
          PreDepartureTestReport{.inputCheckSkippedViewOnly = true}})
        for (const auto& line : reportLines(report)) {
            keys.insert(std::string(line.label));
            keys.insert(line.value);
        }
    keys.insert("原因");
    expectTranslated(keys);
}

}  // namespace
}  // namespace kx
