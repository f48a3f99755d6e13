#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostWindowPageNames.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/ApprovalText.hpp"
#include "Vantorix_Host/presentation/HostPalette.hpp"
#include "Vantorix_Host/presentation/MainWindowRules.hpp"
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Host/presentation/PairPageRules.hpp"
#include "Vantorix_Host/presentation/QrCodeLayout.hpp"
#include "Vantorix_Host/presentation/SidebarRules.hpp"

namespace kx {
namespace {

TEST(HostPalette, TokensKeepTheirValues) {
    EXPECT_EQ(HostPalette::tokens.size(), 19u);
    EXPECT_EQ(HostPalette::mint, (HostColor{164, 248, 215, 1}));
    EXPECT_EQ(HostPalette::mintWash, (HostColor{164, 248, 215, 0.10}));
    EXPECT_EQ(HostPalette::dangerWash, (HostColor{255, 96, 91, 0.12}));
    EXPECT_EQ(HostPalette::cardStroke, HostPalette::softFill);
    for (const auto& [name, colour] : HostPalette::tokens) {
        if (name == "panel") EXPECT_EQ(colour, (HostColor{32, 37, 45}));
        if (name == "panelStroke") EXPECT_EQ(colour, (HostColor{255, 255, 255, 0.13}));
    }
}

class SidebarStatusTest : public ::testing::Test {
  protected:
    SidebarStatusTest() : state(settings, power, {"书房的电脑", "wss://signal.test/v1/ws", false}) {
        state.setScreenPermission(ScreenCapturePermissionState::authorized);
        state.setSignalingConnected(true);
        state.setAccessibilityGranted(true);
    }
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state;
};

TEST_F(SidebarStatusTest, FollowsTheStatusInItsOrder) {
    EXPECT_EQ(sidebarStatus(state), (SidebarStatus{"待配对", HostPalette::mint}));
    PairedViewerRecord viewer;
    viewer.deviceId = "v1";
    state.applyStoreContents({viewer}, {});
    EXPECT_EQ(sidebarStatus(state), (SidebarStatus{"就绪", HostPalette::mint}));
    state.setAccessibilityGranted(false);
    EXPECT_EQ(sidebarStatus(state), (SidebarStatus{"仅可查看", HostPalette::warning}));
    state.setSignalingConnected(false);
    EXPECT_EQ(sidebarStatus(state), (SidebarStatus{"离线", HostPalette::warning}));
    state.setScreenPermission(ScreenCapturePermissionState::denied);
    EXPECT_EQ(sidebarStatus(state), (SidebarStatus{"待授权", HostPalette::warning}));
    state.setIsPaused(true);
    EXPECT_EQ(sidebarStatus(state), (SidebarStatus{"已暂停", HostPalette::warning}));
    ActiveSessionSnapshot session;
    session.effectiveAccess = AccessLevel::view;
    state.setActiveSession(session);
    EXPECT_EQ(sidebarStatus(state), (SidebarStatus{"查看中", HostPalette::mint}));
    session.effectiveAccess = AccessLevel::control;
    state.setActiveSession(session);
    EXPECT_EQ(sidebarStatus(state), (SidebarStatus{"控制中", HostPalette::mint}));
}

TEST(WizardSteps, CurrentStepFollowsThePage) {
    using P = HostWindowPage;
    using S = WizardStepState;
    struct Case {
        P page;
        S steps[3];
    };
    const Case cases[] = {
        {P::permissions, {S::current, S::pending, S::pending}},
        {P::devices, {S::current, S::pending, S::pending}},
        {P::settings, {S::current, S::pending, S::pending}},
        {P::pair, {S::done, S::current, S::pending}},
        {P::success, {S::done, S::done, S::current}},
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(wizardStepState(i, c.page), c.steps[i]) << i;
    }
    for (P page : {P::permissions, P::pair, P::success, P::devices, P::history, P::settings}) {
        EXPECT_EQ(hostWindowPageFromRawValue(rawValue(page)), page);
    }
    EXPECT_EQ(rawValue(P::success), "success");
    EXPECT_EQ(hostWindowPageFromRawValue("Pair"), std::nullopt);
    EXPECT_EQ(hostNavigationRows[0].page, HostWindowPage::devices);
    EXPECT_EQ(hostNavigationRows[3].title, "通用设置");
}

TEST(PairPage, StatePrecedenceAndPageError) {
    EXPECT_EQ(pairPageState(true, true), PairPageState::confirmation);
    EXPECT_EQ(pairPageState(true, false), PairPageState::confirmation);
    EXPECT_EQ(pairPageState(false, true), PairPageState::invite);
    EXPECT_EQ(pairPageState(false, false), PairPageState::expired);

    const std::optional<std::string> offline = "网络未连接，暂时不能生成配对码";
    // A failed refresh keeps the open invite; its error must still be seen there.
    EXPECT_EQ(pairPageError(PairPageState::invite, offline), (PairPageError{{}, offline}));
    EXPECT_EQ(pairPageError(PairPageState::confirmation, offline), (PairPageError{{}, offline}));
    EXPECT_EQ(pairPageError(PairPageState::expired, offline), (PairPageError{offline, {}}));
    EXPECT_EQ(pairPageError(PairPageState::invite, std::nullopt), PairPageError{});
    EXPECT_EQ(expiredSubtitle(offline), *offline);
    EXPECT_EQ(expiredSubtitle(std::nullopt), "点击下方按钮生成新的二维码与 6 位配对码。");

    EXPECT_EQ(inviteBackTitle(false), "上一步");
    EXPECT_EQ(pairLeavePage(false), HostWindowPage::permissions);
    EXPECT_EQ(inviteBackTitle(true), "取消");
    EXPECT_EQ(pairLeavePage(true), HostWindowPage::devices);
}

TEST(PairPage, EnteringThePageGeneratesOnlyWithoutInviteOrConfirmation) {
    EXPECT_EQ(pairPageEntry(true, false, false), (PairPageEntry{true, true}));
    EXPECT_EQ(pairPageEntry(true, true, false), (PairPageEntry{false, false}));
    EXPECT_EQ(pairPageEntry(false, true, false), (PairPageEntry{true, false}));
    EXPECT_EQ(pairPageEntry(false, false, true), (PairPageEntry{true, false}));
    EXPECT_EQ(pairPageEntry(false, false, false), (PairPageEntry{true, true}));
}

TEST(PairPage, CodeCountdownAndViewerSymbol) {
    EXPECT_EQ(groupCode("042917"), "042 917");
    EXPECT_EQ(groupCode("12345"), "12345");
    EXPECT_EQ(groupCode(""), "");
    const std::pair<std::int64_t, const char*> countdowns[] = {
        {119, "1:59 后失效"}, {65, "1:05 后失效"}, {5, "0:05 后失效"},
        {0, "0:00 后失效"},   {-3, "0:00 后失效"}, {600, "10:00 后失效"},
    };
    for (const auto& [seconds, text] : countdowns) EXPECT_EQ(countdownText(seconds), text);
    EXPECT_EQ(viewerSymbol("IPHONE15,2"), "iphone");
    EXPECT_EQ(viewerSymbol("my iPhone"), "iphone");
    EXPECT_EQ(viewerSymbol("iPad13,1"), "ipad");
    EXPECT_EQ(viewerSymbol("Mac14,2"), "ipad");
}

TEST(SuccessPage, RowsFollowTheNewViewer) {
    PairedViewerRecord trusted;
    trusted.name = "Anna 的 iPhone";
    trusted.access = AccessLevel::control;
    trusted.confirmEachTime = false;
    EXPECT_EQ(successRows(trusted),
              (SuccessRows{"「Anna 的 iPhone」已添加到这台 Mac。", "查看与控制", "无需本机确认",
                           "离开前请确认 Mac 已登录、保持唤醒且被控端正在运行。"}));
    const SuccessRows fallback{"「主控设备」已添加到这台 Mac。", "仅查看", "每次在 Mac 上确认",
                               "外出时若 Mac 旁无人，可在「已配对设备」中开启免确认访问。"};
    EXPECT_EQ(successRows(std::nullopt), fallback);
    PairedViewerRecord confirming = trusted;
    confirming.name = "主控设备";
    confirming.access = AccessLevel::view;
    confirming.confirmEachTime = true;
    EXPECT_EQ(successRows(confirming), fallback);
}

TEST(ApprovalWindow, TextsAndDowngradeNote) {
    using A = AccessLevel;
    struct Case {
        A requested, effective;
        const char* word;
        bool note;
    };
    const Case cases[] = {
        {A::view, A::view, "查看", false},
        {A::control, A::control, "查看和控制", false},
        {A::control, A::view, "查看", true},
    };
    for (const auto& c : cases) {
        const auto text = approvalText({"s", "v", "%@ %lld 50%", c.requested, c.effective});
        EXPECT_EQ(text.title, "允许本次连接？");
        EXPECT_EQ(text.request, std::string("「%@ %lld 50%」请求") + c.word +
                                    "这台 Mac。仅在你确认是自己发起的请求时允许。");
        EXPECT_EQ(text.downgradeNote.has_value(), c.note);
    }
}

TEST(NetworkQuality, ClassifiesAtTheBoundaries) {
    using L = NetworkQualityLevel;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double rtt, loss;
        bool degraded;
        L expected;
    };
    const Case cases[] = {
        {64.9, 0.99, false, L::good},  {65, 0, false, L::fair},  {0, 1, false, L::fair},
        {159.9, 2.99, false, L::fair}, {160, 0, false, L::poor}, {0, 3, false, L::poor},
        {0, 0, true, L::poor},         {nan, 0, false, L::good}, {0, nan, false, L::good},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyNetworkQuality(c.rtt, c.loss, c.degraded), c.expected)
            << c.rtt << " " << c.loss;
    }
    EXPECT_EQ(color(L::good), (HostColor{38, 215, 156}));
    EXPECT_EQ(color(L::fair), (HostColor{245, 184, 65}));
    EXPECT_EQ(color(L::poor), (HostColor{242, 95, 92}));
    EXPECT_EQ(label(L::fair), "网络一般");
    EXPECT_EQ(shortLabel(L::poor), "较差");
    EXPECT_TRUE(hostDownloadURL().starts_with("https://"));
    EXPECT_TRUE(hostDownloadURL().ends_with("/download"));
    EXPECT_EQ(hostDownloadURL().find_first_of("?#"), std::string::npos);
}

TEST(QrCode, ModuleSizeIsAWholeNumberOfPixels) {
    EXPECT_EQ(qrModulePixels(33, 1.0), 4);  // 164 / 41
    EXPECT_EQ(qrModulePixels(33, 2.0), 8);
    EXPECT_EQ(qrModulePixels(57, 1.5), 3);  // 246 / 65
    EXPECT_EQ(qrModulePixels(177, 1.0), std::nullopt);
    EXPECT_EQ(qrModulePixels(177, 2.0), 1);
    EXPECT_EQ(qrModulePixels(0, 1.0), std::nullopt);
    EXPECT_EQ(qrModulePixels(21, std::nan("")), std::nullopt);
}

TEST(MainWindow, PermissionsPrimaryButtonByMode) {
    using A = PermissionsPrimaryAction;
    using S = ScreenCapturePermissionState;
    struct Case {
        bool wizard, paused;
        S screen;
        PermissionsPrimaryButton expected;
    };
    const Case cases[] = {
        {true, true, S::missing, {"恢复接受连接", std::nullopt, false, A::resumeAccepting}},
        {true, false, S::missing, {"下一步", "arrow.forward", true, A::nextToPair}},
        {true, false, S::reconfirmNeeded, {"下一步", "arrow.forward", true, A::nextToPair}},
        {true, false, S::authorized, {"下一步", "arrow.forward", false, A::nextToPair}},
        {false, true, S::authorized, {"完成", std::nullopt, false, A::closeWindow}},
        {false, false, S::denied, {"完成", std::nullopt, false, A::closeWindow}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permissionsPrimaryButton(c.wizard, c.paused, c.screen), c.expected)
            << c.wizard << c.paused;
}

TEST(MainWindow, PageIntrosAndClosing) {
    EXPECT_EQ(pageIntro(HostWindowPage::permissions, true)->title, "设置远程访问");
    EXPECT_EQ(pageIntro(HostWindowPage::permissions, false)->title, "系统权限");
    EXPECT_EQ(pageIntro(HostWindowPage::devices, true)->title, "已配对设备");
    EXPECT_EQ(pageIntro(HostWindowPage::history, false)->title, "连接记录");
    EXPECT_EQ(pageIntro(HostWindowPage::settings, false)->subtitle, "设置设备名称和启动方式。");
    EXPECT_EQ(pageIntro(HostWindowPage::pair, false), std::nullopt);
    EXPECT_EQ(pageIntro(HostWindowPage::success, true), std::nullopt);
    EXPECT_EQ(mainWindowClose(true), MainWindowClose::hide);
    EXPECT_EQ(mainWindowClose(false), MainWindowClose::minimise);
}

// The translated tables carry every text these rules show, with the same placeholders.
TEST(HostWindowTexts, TranslateInTheChosenLanguage) {
    L10n::setActiveBundle(languageBundle("en", KX_TRANSLATIONS_SOURCE_DIR), "en");
    EXPECT_NE(countdownText(65), "1:05 后失效");
    EXPECT_NE(countdownText(65).find("1:05"), std::string::npos);
    EXPECT_NE(label(NetworkQualityLevel::good), "网络良好");
    EXPECT_NE(approvalText({"s", "v", "Anna", AccessLevel::control, AccessLevel::view})
                  .request.find("Anna"),
              std::string::npos);
    EXPECT_NE(successRows(std::nullopt).hint.find_first_of("abcdefghijklmnopqrstuvwxyz"),
              std::string::npos);
    for (const auto page : {HostWindowPage::permissions, HostWindowPage::devices,
                            HostWindowPage::history, HostWindowPage::settings}) {
        for (const bool wizard : {false, true}) {
            const auto intro = pageIntro(page, wizard);
            EXPECT_NE(L10n::localized(intro->title), intro->title);
            EXPECT_NE(L10n::localized(intro->subtitle), intro->subtitle);
        }
    }
    for (const bool paused : {false, true}) {
        for (const bool wizard : {false, true}) {
            const auto title =
                permissionsPrimaryButton(wizard, paused, ScreenCapturePermissionState::missing)
                    .title;
            EXPECT_NE(L10n::localized(title), title);
        }
    }
    L10n::setActiveBundle(nullptr, "zh-Hans");
}

}  // namespace
}  // namespace kx
