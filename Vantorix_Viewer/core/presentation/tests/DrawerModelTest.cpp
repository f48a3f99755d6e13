/*
 * Checks what the drawer and its panels show for a given app state: quality level, tiles, row
 * values, switches, notes and file progress. Cases that need a state build a fixture with full
 * control and a session ready for input, change a few values and derive the model or the texts
 * from it. The model is a snapshot, so a case calls the derivation again after each change it
 * wants to see. The number and file name helpers are checked without any state.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Vantorix_Viewer/core/presentation/DrawerModel.hpp"
#include "Vantorix_Viewer/core/presentation/PanelTexts.hpp"

namespace kx {
namespace {

using Case = ViewerSessionPhase::Case;

// Starts with everything granted, so a case only has to take away what it is about.
struct DrawerFixture {
    DrawerFixture() {
        state.setActiveGrants(grants(AccessLevel::control, true, true, true));
        state.setSessionPhase(ViewerSessionPhase::of(Case::inputReady));
    }
    // The three flags are microphone, clipboard and files, in that order; swapping them still
    // compiles.
    static SessionGrants grants(AccessLevel access, bool mic, bool clipboard, bool files) {
        SessionGrants g;
        g.access = access;
        g.mic = mic;
        g.clipboard = clipboard;
        g.files = files;
        return g;
    }
    // Width and height stay 0 unless given, so the network cases carry no picture size.
    void stats(double rtt, double loss, std::int64_t w = 0, std::int64_t h = 0) {
        SessionStatsPayload s;
        s.rttMs = rtt;
        s.lossPct = loss;
        s.width = w;
        s.height = h;
        state.setLatestStats(s);
    }
    // Must stay declared before `state`, whose constructor takes it: members are built in
    // declaration order and destroyed in reverse.
    InMemorySettingsStore settings;
    ViewerAppState state{settings, "wss://default.test/v1/ws"};
};

TEST(DrawerModel, QualityLevelLabelAndColour) {
    struct Row {
        const char* name;
        std::function<void(DrawerFixture&)> arrange;
        NetworkQualityLevel level;
        const char* label;
        HostColor colour;
    };
    const HostColor green{38, 215, 156}, amber{245, 184, 65}, red{242, 95, 92};
    // The rows sit on the thresholds: 64 ms is still good, 65 ms is fair, 160 ms is poor, and 3 %
    // loss is poor even at 20 ms. Degraded and both kinds of reconnection give poor despite a good
    // 20 ms without loss. In the last row no statistics exist, and the 70 ms of the path round
    // trip decides.
    const std::vector<Row> rows = {
        {"64 ms, 0.5 %", [](DrawerFixture& f) { f.stats(64, 0.5); }, NetworkQualityLevel::good,
         "网络良好", green},
        {"65 ms", [](DrawerFixture& f) { f.stats(65, 0); }, NetworkQualityLevel::fair, "网络一般",
         amber},
        {"160 ms", [](DrawerFixture& f) { f.stats(160, 0); }, NetworkQualityLevel::poor, "网络较差",
         red},
        {"3 % loss", [](DrawerFixture& f) { f.stats(20, 3); }, NetworkQualityLevel::poor,
         "网络较差", red},
        {"degraded",
         [](DrawerFixture& f) {
             f.stats(20, 0);
             f.state.setIsNetworkDegraded(true);
         },
         NetworkQualityLevel::poor, "网络较差", red},
        {"automatic reconnection",
         [](DrawerFixture& f) {
             f.stats(20, 0);
             f.state.setIsAutoReconnecting(true);
         },
         NetworkQualityLevel::poor, "网络较差", red},
        {"reconnecting",
         [](DrawerFixture& f) {
             f.stats(20, 0);
             f.state.setSessionPhase(ViewerSessionPhase::of(Case::reconnecting));
         },
         NetworkQualityLevel::poor, "网络较差", red},
        {"path rtt without statistics", [](DrawerFixture& f) { f.state.setCurrentRttMs(70); },
         NetworkQualityLevel::fair, "网络一般", amber},
    };
    for (const auto& row : rows) {
        // A fresh fixture for each row, because flags such as the degraded one would otherwise
        // keep the later rows at poor.
        DrawerFixture f;
        row.arrange(f);
        const DrawerModel m = DrawerModel::from(f.state);
        EXPECT_EQ(m.quality, row.level) << row.name;
        EXPECT_EQ(m.qualityLabel, row.label) << row.name;
        EXPECT_EQ(m.qualityColor, row.colour) << row.name;
        // The dot on the closed drawer's handle has to agree with the label's colour inside the
        // drawer.
        EXPECT_EQ(DrawerModel::handleDot(false, m.quality).color, row.colour) << row.name;
    }
}

TEST(DrawerModel, HandleDotSizesAndOffsets) {
    const HandleDot compact = DrawerModel::handleDot(true, NetworkQualityLevel::good);
    EXPECT_DOUBLE_EQ(compact.diameter, 7);
    EXPECT_NEAR(compact.offsetX, 10.88, 1e-9);
    EXPECT_NEAR(compact.offsetY, -14.96, 1e-9);
    const HandleDot regular = DrawerModel::handleDot(false, NetworkQualityLevel::good);
    EXPECT_DOUBLE_EQ(regular.diameter, 8);
    EXPECT_NEAR(regular.offsetX, 14.96, 1e-9);
    EXPECT_NEAR(regular.offsetY, -17, 1e-9);
}

TEST(DrawerModel, TilesAndRowsByAccessGrantsAndOverride) {
    {
        DrawerFixture f;  // view access: keyboard, input row and quick unlock follow it alone
        f.state.setActiveGrants(DrawerFixture::grants(AccessLevel::view, true, true, false));
        const DrawerModel m = DrawerModel::from(f.state);
        EXPECT_TRUE(m.keyboard.disabled);
        EXPECT_FALSE(m.keyboard.active);
        EXPECT_EQ(m.inputValue, "仅查看");
        EXPECT_TRUE(m.quickUnlockDisabled);
        // Microphone and clipboard follow their own grants, not the access level. Files are
        // disabled below because that grant is false.
        EXPECT_FALSE(m.microphone.disabled);
        EXPECT_FALSE(m.clipboardDisabled);
        EXPECT_TRUE(m.filesDisabled);
    }
    {
        DrawerFixture f;  // the local switch disables all five
        f.state.setLocalViewOnlyOverride(true);
        const DrawerModel m = DrawerModel::from(f.state);
        EXPECT_TRUE(m.keyboard.disabled && m.microphone.disabled && m.quickUnlockDisabled &&
                    m.clipboardDisabled && m.filesDisabled);
    }
    {
        DrawerFixture f;
        f.state.setActiveGrants(DrawerFixture::grants(AccessLevel::control, false, true, true));
        f.state.setDownlinkAudioEnabled(false);
        f.state.setFillScreen(true);
        f.state.setVideoQuality(VideoQualityMode::balanced);
        PairedHostRecord host;
        host.deviceId = "h1";
        f.state.setActiveHost(host);
        // Quick unlock counts as set up when the active host's id is among the saved ones; both
        // are "h1" here.
        f.state.setSavedUnlockHostIds({"h1"});
        const DrawerModel m = DrawerModel::from(f.state);
        EXPECT_TRUE(m.microphone.disabled);
        EXPECT_EQ(m.microphone.symbol, "mic.slash");
        // The last two values are active and disabled. Sound that is off leaves its tile inactive
        // but usable, while the fill tile is active and already carries the symbol and label for
        // the way back.
        EXPECT_EQ(m.sound, (QuickTile{"speaker.slash", "声音", false, false}));
        EXPECT_EQ(m.fill, (QuickTile{"arrow.down.right.and.arrow.up.left", "等比", true, false}));
        EXPECT_EQ(m.displayValue, "均衡");
        EXPECT_EQ(m.inputValue, "直接触控");
        EXPECT_EQ(m.quickUnlockValue, "已开启");
        EXPECT_EQ(m.quickUnlockIcon, "lock.open.fill");
        // The stored name even when empty.
        EXPECT_EQ(DrawerModel::panelTitle(DrawerPanel::home, f.state), "");
        f.state.setInputMode(ViewerInputMode::trackpad);
        EXPECT_EQ(DrawerModel::inputSummary(f.state), "触控板");
        // Works on top of the trackpad mode set above: the chosen cursor style then replaces the
        // mode's name in the summary.
        f.state.setCursorStyle(VirtualCursorStyle::largeWhite);
        EXPECT_EQ(DrawerModel::inputSummary(f.state), "大箭头");
    }
    // Without an active host the home title falls back to a general one, unlike the empty stored
    // name above.
    DrawerFixture f;
    EXPECT_EQ(DrawerModel::panelTitle(DrawerPanel::home, f.state), "会话控制");
    EXPECT_EQ(DrawerModel::panelTitle(DrawerPanel::keyboard, f.state), "键盘输入");
    EXPECT_EQ(DrawerModel::from(f.state).quickUnlockValue, "未设置");
}

TEST(PanelTexts, FileProgressPercentAndBar) {
    struct Row {
        std::uint64_t sent, total;
        std::int64_t percent;
        double bar300;
    };
    // Percentages are cut, not rounded: 2 of 3 is 66, and 2999 of 3000 is 99, so an unfinished
    // file does not read 100. An empty file counts as complete, and more sent than the total stays
    // at 100. The bar is measured in a width of 300 with a floor of 8: 1 of 100 would be 3 wide
    // but gets 8, and so does 0 of 10.
    const std::vector<Row> rows = {
        {0, 0, 100, 300}, {1, 3, 33, 100}, {2, 3, 66, 200},    {2999, 3000, 99, 299.9},
        {5, 3, 100, 300}, {1, 100, 1, 8},  {50, 100, 50, 150}, {0, 10, 0, 8},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(PanelTexts::filePercent(r.sent, r.total), r.percent) << r.sent << "/" << r.total;
        EXPECT_NEAR(PanelTexts::fileBarFill(r.sent, r.total, 300), r.bar300, 1e-9)
            << r.sent << "/" << r.total;
    }
    EXPECT_EQ(PanelTexts::fileProgressLine(1, 3), "发送到 Mac · 33%");
    // A direction override or a line break cannot reorder the panel's text.
    EXPECT_EQ(PanelTexts::displayFileName("report\u202egpj.exe"), "report\ufffdgpj.exe");
    // The line feed and the right-to-left mark each become one replacement character instead of
    // vanishing, so the name still shows that something stood there.
    EXPECT_EQ(PanelTexts::displayFileName("a\nb\u200f.txt"), "a\ufffdb\ufffd.txt");
    // Spaces and Chinese characters pass unchanged.
    EXPECT_EQ(PanelTexts::displayFileName("报告 1.pdf"), "报告 1.pdf");
}

TEST(PanelTexts, HeadingsDropTheFraction) {
    // 1.999 is 199.9 percent and reads 199. For the volume below, 0.999 reads 99, so 100 is kept
    // for full volume.
    EXPECT_EQ(PanelTexts::zoomHeading(1.999), "缩放 · 199%");
    EXPECT_EQ(PanelTexts::zoomHeading(4), "缩放 · 400%");
    EXPECT_EQ(PanelTexts::volumeHeading(0.999), "本机播放音量 · 99%");
    EXPECT_EQ(PanelTexts::volumeHeading(1), "本机播放音量 · 100%");
}

TEST(PanelTexts, DisplayRowsNumberByPositionWithThePrimarySecond) {
    DrawerFixture f;
    // Before a host state arrives there are no rows.
    EXPECT_TRUE(PanelTexts::displayRows(f.state).empty());
    ControlHostState hs;
    // The primary display stands second on purpose: its label has no number, yet it uses up
    // position 2, so the last one is number 3, not 2. The ids play no part in the numbering;
    // `displayId` only decides which row is marked as current.
    hs.displays = {{"7", "", 1920, 1080, 1, false},
                   {"1", "", 3024, 1964, 2, true},
                   {"9", "", 1280, 720, 1, false}};
    hs.displayId = "1";
    f.state.setHostState(hs);
    EXPECT_EQ(PanelTexts::displayRows(f.state),
              (std::vector<DisplayRow>{{"7", "显示器 1 (1920\u00d71080)", false},
                                       {"1", "主显示器 (3024\u00d71964)", true},
                                       {"9", "显示器 3 (1280\u00d7720)", false}}));
}

TEST(PanelTexts, PictureSizeAndDetailRows) {
    DrawerFixture f;
    // Without statistics the size of the received video is used, with fractions cut: 640.6 by
    // 480.9 reads 640 by 480. Once the statistics carry a size, it takes precedence.
    f.state.setRemoteVideoSize({640.6, 480.9});
    EXPECT_EQ(PanelTexts::pictureSize(f.state), "640 \u00d7 480");
    f.stats(70, 0, 800, 600);
    EXPECT_EQ(PanelTexts::pictureSize(f.state), "800 \u00d7 600");
    // 70 ms is fair, so the first row has the amber of the quality label; the size row has no
    // colour of its own.
    EXPECT_EQ(PanelTexts::detailRows(f.state),
              (std::vector<DetailRow>{{"网络状态", "一般", HostColor{245, 184, 65}},
                                      {"画面尺寸", "800 \u00d7 600", std::nullopt}}));
}

TEST(PanelTexts, InputAndMicrophoneSwitchesAndNotes) {
    const std::string passThrough = "Mac 主控端直接透传本机鼠标、滚轮与物理键盘按键。";
    const std::string stopped = "已停用键鼠输入、麦克风上行、剪贴板和文件传输。";
    struct Row {
        AccessLevel access;
        bool mic;
        bool override;
        bool viewOnlyDisabled;
        bool micDisabled;
        std::string note;
    };
    // The local override leaves its own switch usable, so it can be turned off again, but blocks
    // the microphone. View access from the host locks the view-only switch, while a granted
    // microphone stays available. A missing microphone grant alone affects neither the view-only
    // switch nor the note.
    const Row rows[] = {
        {AccessLevel::control, true, false, false, false, passThrough},
        {AccessLevel::control, true, true, false, true, stopped},
        {AccessLevel::view, true, false, true, false, stopped},
        {AccessLevel::control, false, false, false, true, passThrough},
    };
    for (const auto& row : rows) {
        DrawerFixture f;
        f.state.setActiveGrants(DrawerFixture::grants(row.access, row.mic, true, true));
        f.state.setLocalViewOnlyOverride(row.override);
        EXPECT_EQ(PanelTexts::viewOnlySwitchDisabled(f.state), row.viewOnlyDisabled);
        EXPECT_EQ(PanelTexts::microphoneSwitchDisabled(f.state), row.micDisabled);
        EXPECT_EQ(PanelTexts::inputNote(f.state), row.note);
    }

    const std::string hint =
        "在 Mac 的会议软件里选择「远程麦克风」作为输入。退到后台或断线会自动关闭。";
    DrawerFixture f;
    EXPECT_EQ(PanelTexts::microphoneNote(f.state), hint);  // before the first host state
    // Only a missing driver changes the note; the error status keeps the usual hint.
    for (auto [status, missing] : {std::pair{AudioDriverStatus::installed, false},
                                   std::pair{AudioDriverStatus::missing, true},
                                   std::pair{AudioDriverStatus::error, false}}) {
        ControlHostState host;
        host.audio.micDriver = status;
        f.state.setHostState(host);
        const std::string note = PanelTexts::microphoneNote(f.state);
        // One comparison covers both directions: the hint must appear when the driver is not
        // missing and must not when it is.
        EXPECT_EQ(note == hint, !missing) << wireString(status);
        // The missing driver's note points to the host's own installation.
        EXPECT_EQ(note.find("系统权限") != std::string::npos, missing);
    }
}

}  // namespace
}  // namespace kx
