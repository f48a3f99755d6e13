/*
 * Builds the permissions page's rows and status line as untranslated keys, and the settings hint
 * as finished text, from the permission states passed in. Nothing is requested or installed here;
 * a row only names the action its button starts.
 */
#include "Vantorix_Host/presentation/PermissionsPageRules.hpp"

#include "Vantorix_Host/L10n.hpp"

namespace kx {

std::array<PermissionRow, 3> permissionRows(ScreenCapturePermissionState screen,
                                            bool accessibilityGranted, AudioDriverStatus driver) {
    // reconfirmNeeded is not granted either: its row keeps the button, only with the wording for
    // authorizing again.
    const bool screenGranted = screen == ScreenCapturePermissionState::authorized;
    const bool driverInstalled = driver == AudioDriverStatus::installed;
    return {{
        {"display", "录屏与系统录音", "让已授权的设备看到这台 Mac 的屏幕。", screenGranted,
         "已允许", screen == ScreenCapturePermissionState::reconfirmNeeded ? "重新授权" : "去授权",
         PermissionRowAction::requestScreenRecording},
        {"cursorarrow.click", "辅助功能", "允许远程使用鼠标和键盘。只看屏幕可跳过。",
         accessibilityGranted, "已允许", "去授权", PermissionRowAction::requestInput},
        {"mic", "远程麦克风驱动（可选）",
         driverInstalled ? "已安装「远程麦克风」，可在会议软件中选择。"
                         : "将 iPhone / iPad 麦克风传入 Mac 应用，不经过扬声器。",
         driverInstalled, "已安装", "安装驱动", PermissionRowAction::installDriver},
    }};
}

PermissionStatus permissionStatus(bool isPaused, ScreenCapturePermissionState screen,
                                  bool accessibilityGranted) {
    const bool screenGranted = screen == ScreenCapturePermissionState::authorized;
    const std::string_view symbol = screenGranted ? "checkmark.shield" : "lock";
    // The pause decides the text but not the symbol: paused with screen recording allowed still
    // shows the shield. Screen recording is then tested before accessibility, so with both missing
    // the user is told about the screen first.
    if (isPaused) return {symbol, "已暂停新连接。恢复后才能继续配对。"};
    if (!screenGranted) return {symbol, "先允许录屏，再添加你的 iPad 或 iPhone。"};
    if (accessibilityGranted) return {symbol, "权限已就绪。每台设备仍需你单独确认。"};
    return {symbol, "当前仅可查看。开启辅助功能后可为设备授权控制。"};
}

std::optional<std::string> permissionSettingsHint(
    ScreenCapturePermissionState screen, const std::optional<std::string>& permissionHint) {
    // Once recording is allowed, even a hint that was passed in is dropped.
    if (screen == ScreenCapturePermissionState::authorized) return std::nullopt;
    // Returned without a lookup, so the caller must supply it already in the interface language.
    if (permissionHint) return permissionHint;
    return L10n::localized("若仍未允许，请在 X11 桌面会话中运行本应用，然后点「重新检查」。");
}

}  // namespace kx
