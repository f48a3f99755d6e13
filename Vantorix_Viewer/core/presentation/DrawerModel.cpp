/*
 * Fills the drawer's model from the state in one pass, passing fixed texts through the localizer
 * on the way. Two kinds of permission decide what is disabled: the keyboard and quick unlock
 * follow the general ability to send input, while the microphone, clipboard and files each need
 * their own grant and no local view-only override. The summaries shown in the entry rows come from
 * the static helpers, which can also be called alone.
 */
#include "Vantorix_Viewer/core/presentation/DrawerModel.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/ViewerMediaControls.hpp"
#include "Vantorix_Viewer/core/presentation/BannerRows.hpp"

namespace kx {

std::string DrawerModel::panelTitle(DrawerPanel panel, const ViewerAppState& s) {
    switch (panel) {
        case DrawerPanel::home:
            // The stored name as it is, even empty.
            return s.activeHost() ? s.activeHost()->name : L10n::localized("会话控制");
        case DrawerPanel::display:
            return L10n::localized("画面与显示");
        case DrawerPanel::input:
            return L10n::localized("操作方式");
        case DrawerPanel::audio:
            return L10n::localized("声音与麦克风");
        case DrawerPanel::clipboard:
            return L10n::localized("文本剪贴板");
        case DrawerPanel::files:
            return L10n::localized("文件传输");
        case DrawerPanel::details:
            return L10n::localized("连接详情");
        case DrawerPanel::keyboard:
            // Leaves the switch for the return below it, so every path returns a text, even for a
            // value outside the enum.
            break;
    }
    return L10n::localized("键盘输入");
}

std::string DrawerModel::qualityName(VideoQualityMode mode) {
    switch (mode) {
        case VideoQualityMode::clarity:
            return L10n::localized("清晰");
        case VideoQualityMode::balanced:
            return L10n::localized("均衡");
        case VideoQualityMode::smooth:
            break;
    }
    return L10n::localized("流畅");
}

// View-only wins over the input mode, and the cursor style counts only when the mode isn't direct.
std::string DrawerModel::inputSummary(const ViewerAppState& s) {
    if (!s.canSendInput()) return L10n::localized("仅查看");
    if (s.inputMode() == ViewerInputMode::direct) return L10n::localized("直接触控");
    return L10n::localized(s.cursorStyle() == VirtualCursorStyle::classicMac ? "触控板" : "大箭头");
}

HandleDot DrawerModel::handleDot(bool compact, NetworkQualityLevel level) {
    const double w = compact ? 32 : 44;
    const double h = compact ? 44 : 50;
    // The offset is 0.34 of the face's size from its centre: 10.88 and -14.96 when compact, 14.96
    // and -17 otherwise. Negative y points up.
    return {compact ? 7.0 : 8.0, 0.34 * w, -0.34 * h, color(level)};
}

DrawerModel DrawerModel::from(const ViewerAppState& s, MacUnlockBiometryKind kind) {
    DrawerModel m;
    // The label and the colour both derive from this one level, so they always agree.
    m.quality = viewerNetworkQuality(s);
    m.qualityLabel = label(m.quality);
    m.qualityColor = color(m.quality);
    const bool control = s.canSendInput();
    const bool sound = s.downlinkAudioEnabled();
    m.sound = {sound ? "speaker.wave.2.fill" : "speaker.slash", L10n::localized("声音"), sound,
               false};
    const bool mic = s.isMicEnabled();
    // The tile's active mark follows the microphone itself, so a tile can be disabled and still
    // show as active.
    m.microphone = {mic ? "mic.fill" : "mic.slash", L10n::localized("麦克风"), mic,
                    !(s.activeGrants().mic && !s.localViewOnlyOverride())};
    // Never marked active, whatever the state.
    m.keyboard = {"keyboard", L10n::localized("键盘"), false, !control};
    const bool fill = s.fillScreen();
    // Symbol and title stand for the mode a switch would lead to, while the active mark tells the
    // current one: with fill on, the title is "等比".
    m.fill = {fill ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right",
              L10n::localized(fill ? "等比" : "铺满"), fill, false};
    m.displayValue = qualityName(s.videoQuality());
    m.inputValue = inputSummary(s);
    m.clipboardDisabled = !(s.activeGrants().clipboard && !s.localViewOnlyOverride());
    m.filesDisabled = !(s.activeGrants().files && !s.localViewOnlyOverride());
    m.quickUnlockIcon = MacUnlockCredentialStore::quickUnlockSymbol(kind);
    // The host is tested before its id is read; without an active host the value is "未设置".
    const bool saved = s.activeHost() && s.savedUnlockHostIds().count(s.activeHost()->deviceId);
    m.quickUnlockValue = L10n::localized(saved ? "已开启" : "未设置");
    m.quickUnlockDisabled = !control;
    return m;
}

}  // namespace kx
