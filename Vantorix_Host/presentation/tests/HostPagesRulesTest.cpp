#include <gtest/gtest.h>

#include "KXSession/tests/StoreSamples.hpp"
#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/DevicesPageRules.hpp"
#include "Vantorix_Host/presentation/HostNameRule.hpp"
#include "Vantorix_Host/presentation/MainWindowRules.hpp"
#include "Vantorix_Host/presentation/PermissionsPageRules.hpp"
#include "Vantorix_Host/presentation/SessionEndReasonText.hpp"

namespace kx {
namespace {

using S = ScreenCapturePermissionState;
using D = AudioDriverStatus;

// ------------------------------------------------------------------ permissions page

TEST(PermissionsPage, RowsStatusHintAndButtonByState) {
    struct Case {
        const char* what;
        S screen;
        bool input;
        D driver;
        bool paused, wizard;
        std::array<std::string_view, 3> trailing;  // badge or button title of each row
        std::string_view driverDetail;
        PermissionStatus status;
        bool hint;
        std::string_view button;
        bool buttonDisabled;
    };
    const std::string_view notInstalled = "将 iPhone / iPad 麦克风传入 Mac 应用，不经过扬声器。";
    const std::string_view installed = "已安装「远程麦克风」，可在会议软件中选择。";
    const Case cases[] = {
        {"fresh install",
         S::missing,
         false,
         D::missing,
         false,
         true,
         {"去授权", "去授权", "安装驱动"},
         notInstalled,
         {"lock", "先允许录屏，再添加你的 iPad 或 iPhone。"},
         true,
         "下一步",
         true},
        {"reconfirm",
         S::reconfirmNeeded,
         false,
         D::missing,
         false,
         true,
         {"重新授权", "去授权", "安装驱动"},
         notInstalled,
         {"lock", "先允许录屏，再添加你的 iPad 或 iPhone。"},
         true,
         "下一步",
         true},
        {"denied",
         S::denied,
         true,
         D::missing,
         false,
         false,
         {"去授权", "已允许", "安装驱动"},
         notInstalled,
         {"lock", "先允许录屏，再添加你的 iPad 或 iPhone。"},
         true,
         "完成",
         false},
        {"screen only",
         S::authorized,
         false,
         D::missing,
         false,
         true,
         {"已允许", "去授权", "安装驱动"},
         notInstalled,
         {"checkmark.shield", "当前仅可查看。开启辅助功能后可为设备授权控制。"},
         false,
         "下一步",
         false},
        {"everything",
         S::authorized,
         true,
         D::installed,
         false,
         false,
         {"已允许", "已允许", "已安装"},
         installed,
         {"checkmark.shield", "权限已就绪。每台设备仍需你单独确认。"},
         false,
         "完成",
         false},
        {"driver error",
         S::authorized,
         true,
         D::error,
         false,
         false,
         {"已允许", "已允许", "安装驱动"},
         notInstalled,
         {"checkmark.shield", "权限已就绪。每台设备仍需你单独确认。"},
         false,
         "完成",
         false},
        {"paused wizard",
         S::missing,
         false,
         D::missing,
         true,
         true,
         {"去授权", "去授权", "安装驱动"},
         notInstalled,
         {"lock", "已暂停新连接。恢复后才能继续配对。"},
         true,
         "恢复接受连接",
         false},
        {"paused outside",
         S::authorized,
         true,
         D::installed,
         true,
         false,
         {"已允许", "已允许", "已安装"},
         installed,
         {"checkmark.shield", "已暂停新连接。恢复后才能继续配对。"},
         false,
         "完成",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = permissionRows(c.screen, c.input, c.driver);
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].granted ? rows[i].badge : rows[i].buttonTitle, c.trailing[i]) << i;
        EXPECT_EQ(rows[2].detail, c.driverDetail);
        EXPECT_EQ(permissionStatus(c.paused, c.screen, c.input), c.status);
        EXPECT_EQ(permissionSettingsHint(c.screen, std::nullopt).has_value(), c.hint);
        const auto button = permissionsPrimaryButton(c.wizard, c.paused, c.screen);
        EXPECT_EQ(button.title, c.button);
        EXPECT_EQ(button.disabled, c.buttonDisabled);
    }
    const auto rows = permissionRows(S::missing, false, D::missing);
    EXPECT_EQ(rows[0].symbol, "display");
    EXPECT_EQ(rows[1].symbol, "cursorarrow.click");
    EXPECT_EQ(rows[2].symbol, "mic");
    EXPECT_EQ(rows[2].action, PermissionRowAction::installDriver);
}

TEST(PermissionsPage, TheHintSaysWhyARequestFoundThePermissionMissing) {
    const std::optional<std::string> why = "需要 X11 桌面会话";
    EXPECT_EQ(permissionSettingsHint(S::missing, why), why);
    EXPECT_EQ(permissionSettingsHint(S::authorized, why), std::nullopt);
}

// ------------------------------------------------------------------ devices page

TEST(DevicesPage, RowsShowNamesAsStoredAndTheStopButtonOnlyForTheSession) {
    auto ipad = test::sampleViewer("v-ipad", "%@ <b>iPad</b> %d");
    ipad.platform = DevicePlatform::ipados;
    ipad.access = AccessLevel::control;
    ipad.confirmEachTime = false;
    auto mac = test::sampleViewer("v-mac", "Studio");
    mac.platform = DevicePlatform::macos;
    mac.access = AccessLevel::view;
    mac.confirmEachTime = true;
    auto phone = test::sampleViewer("v-phone", "Phone");
    const std::vector viewers{ipad, mac, phone};

    const auto rows = deviceRows(viewers, true, std::string("v-mac"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              (DeviceRow{"v-ipad", "%@ <b>iPad</b> %d", "ipad", "查看与控制 · 免确认", false}));
    EXPECT_EQ(rows[1], (DeviceRow{"v-mac", "Studio", "laptopcomputer", "仅查看 · 每次确认", true}));
    EXPECT_EQ(rows[2].symbol, "iphone");
    EXPECT_FALSE(rows[2].showsStop);
    // Control reads as view only while input is not granted.
    EXPECT_EQ(deviceRows(viewers, false, std::nullopt)[0].summary, "仅查看 · 免确认");
    // A session of a viewer that is not listed shows no stop button; a near id does not match.
    for (const auto& id : {std::string("v-gone"), std::string("v-mac "), std::string("V-MAC")})
        for (const auto& row : deviceRows(viewers, true, id)) EXPECT_FALSE(row.showsStop) << id;
}

TEST(DevicesPage, AddDeviceGating) {
    struct Case {
        bool paused;
        S screen;
        bool session;
        std::optional<std::string> text;
    } cases[] = {
        {false, S::authorized, false, std::nullopt},
        {true, S::authorized, false, "恢复接受连接后可配对。"},
        {true, S::missing, true, "恢复接受连接后可配对。"},
        {false, S::missing, false, "请先在系统权限中允许录屏。"},
        {false, S::authorized, true, "请先停止当前会话再添加设备。"},
        {false, S::denied, true, "请先停止当前会话再添加设备。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(addDeviceBlockedText(c.paused, c.screen, c.session), c.text);
        EXPECT_EQ(canAddDevice(c.paused, c.screen, c.session), !c.text.has_value());
    }
}

TEST(DevicesPage, EditingStartsFromTheRecordAndTheNoteFollowsTheSession) {
    auto viewer = test::sampleViewer("v1");
    viewer.access = AccessLevel::control;
    viewer.confirmEachTime = false;
    EXPECT_EQ(beginEditing(viewer), (DeviceEditDrafts{AccessLevel::control, true, false}));
    viewer.access = AccessLevel::view;
    viewer.confirmEachTime = true;
    EXPECT_EQ(beginEditing(viewer), (DeviceEditDrafts{AccessLevel::view, false, false}));
    EXPECT_TRUE(showsInSessionNote(viewer, std::string("v1")));
    EXPECT_FALSE(showsInSessionNote(viewer, std::string("v2")));
    EXPECT_FALSE(showsInSessionNote(viewer, std::nullopt));
}

// ------------------------------------------------------------------ end reasons

TEST(SessionEndReasonText, EveryReasonHasItsText) {
    using R = SessionEndReason;
    const std::pair<R, std::string_view> table[] = {
        {R::notPaired, "设备未配对"},
        {R::revoked, "访问权限已撤销"},
        {R::paused, "已暂停接受连接"},
        {R::busy, "正在被其他设备连接"},
        {R::denied, "已拒绝连接"},
        {R::timeout, "连接超时"},
        {R::versionUnsupported, "应用版本不兼容"},
        {R::permissionScreen, "缺少屏幕录制权限"},
        {R::permissionInput, "缺少辅助功能权限"},
        {R::noPath, "网络暂时不可达"},
        {R::relayDeclined, "连接已取消"},
        {R::relayNoQuota, "网络暂时不可达"},
        {R::networkChanged, "网络发生切换"},
        {R::hostQuit, "本机主动停止"},
        {R::viewerClosed, "对方主动断开"},
        {R::takenOver, "被其他设备接管"},
        {R::internal, "连接意外中断"},
    };
    ASSERT_EQ(std::size(table), WireEnum<SessionEndReason>::cases.size());
    for (const auto& [reason, text] : table) EXPECT_EQ(sessionEndReasonText(reason), text);
}

// ------------------------------------------------------------------ texts in both languages

TEST(HostPagesTexts, EveryNewKeyHasBothTranslations) {
    std::vector<std::string> keys;
    for (auto screen : {S::missing, S::authorized, S::reconfirmNeeded})
        for (auto driver : {D::installed, D::missing})
            for (const auto& row : permissionRows(screen, true, driver))
                for (auto key : {row.title, row.detail, row.badge, row.buttonTitle})
                    keys.emplace_back(key);
    for (bool paused : {false, true})
        for (bool input : {false, true})
            for (auto screen : {S::missing, S::authorized})
                keys.emplace_back(permissionStatus(paused, screen, input).text);
    for (const auto& entry : WireEnum<SessionEndReason>::cases)
        keys.emplace_back(sessionEndReasonKey(entry.value));
    for (const char* key :
         {"若仍未允许，请在 X11 桌面会话中运行本应用，然后点「重新检查」。",
          "查看与控制",
          "仅查看",
          "每次确认",
          "免确认",
          "恢复接受连接后可配对。",
          "请先在系统权限中允许录屏。",
          "请先停止当前会话再添加设备。",
          "已配对设备",
          "点设备名称管理访问权限、免确认设置或移除设备。",
          "还没有设备可以访问这台 Mac。",
          "添加设备",
          "立即停止",
          "已检查",
          "重新检查",
          "降为仅查看会立即停止输入。新增权限在下次连接生效。",
          "移除设备",
          "保存",
          "取消",
          "移除这台设备？",
          "移除并撤销访问",
          "「%@」的访问授权将立即撤销，正在进行的连接也会结束。再次访问需要重新配对。",
          "请先将应用复制到固定位置",
          "正从临时挂载的软件包运行，开机启动可能失效。请将软件包移到固定位置后重新打开。",
          "在文件管理器中显示"})
        keys.emplace_back(key);
    for (const char* language : {"en", "zh-Hant"}) {
        const auto bundle = languageBundle(language, KX_TRANSLATIONS_SOURCE_DIR);
        for (const auto& key : keys)
            EXPECT_TRUE(bundle->table.contains(key)) << language << " " << key;
    }
}

// ------------------------------------------------------------------ host name

TEST(HostNameRule, TrimsDropsControlsAndKeepsSixtyFourCharacters) {
    const std::string sixtyFour(64, 'a');
    std::string hanzi;
    for (int i = 0; i < 70; ++i) hanzi += "书";
    std::string hanzi64;
    for (int i = 0; i < 64; ++i) hanzi64 += "书";
    const std::pair<std::string, std::string> cases[] = {
        {"  书房的电脑 \n", "书房的电脑"},
        {"Studio\r\nMac", "StudioMac"},
        {"a\tb\x01\x7f"
         "c\u0085d\u2028e",
         "abcde"},
        {"\u3000\u00a0Mac\u2003", "Mac"},
        {" \n\t ", ""},
        {sixtyFour + "bcd", sixtyFour},
        {hanzi, hanzi64},                                       // characters, not bytes
        {std::string(63, 'a') + "   x", std::string(63, 'a')},  // no space left at the cut
        {"ok\xff\xc3(name", "ok(name"},                         // invalid bytes dropped
        {"%@ <b>", "%@ <b>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizedHostName(in), out) << in;
}

}  // namespace
}  // namespace kx
