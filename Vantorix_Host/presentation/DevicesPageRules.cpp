/*
 * Derives what the devices page shows from the stored records and the current permission, pause
 * and session state. The functions keep nothing between calls, so the page has to ask again after
 * a change. The condition for adding a device is written once, and the refusal text is built on
 * it.
 */
#include "Vantorix_Host/presentation/DevicesPageRules.hpp"

#include "Vantorix_Host/L10n.hpp"

namespace kx {

std::string_view platformSymbol(DevicePlatform platform) {
    switch (platform) {
        case DevicePlatform::ios:
            return "iphone";
        case DevicePlatform::ipados:
            return "ipad";
        case DevicePlatform::macos:
            return "laptopcomputer";
    }
    return "ipad";
}

std::vector<DeviceRow> deviceRows(const std::vector<PairedViewerRecord>& viewers,
                                  bool accessibilityGranted,
                                  const std::optional<std::string>& sessionViewerId) {
    std::vector<DeviceRow> rows;
    rows.reserve(viewers.size());
    for (const auto& viewer : viewers) {
        // Stored control access shows as view-only while accessibility is missing; the record
        // itself stays as it is.
        const bool control = viewer.access == AccessLevel::control && accessibilityGranted;
        // The words are looked up alone and joined, so a name or a translation is never read
        // as a format.
        std::string summary = L10n::localized(control ? "查看与控制" : "仅查看");
        summary += " · ";
        summary += L10n::localized(viewer.confirmEachTime ? "每次确认" : "免确认");
        // The symbol is a view of a string literal, so a row stays valid after the viewers are
        // gone.
        rows.push_back({viewer.deviceId, viewer.name, platformSymbol(viewer.platform),
                        std::move(summary),
                        sessionViewerId && *sessionViewerId == viewer.deviceId});
    }
    return rows;
}

bool canAddDevice(bool isPaused, ScreenCapturePermissionState screen, bool sessionActive) {
    return !isPaused && screen == ScreenCapturePermissionState::authorized && !sessionActive;
}

std::optional<std::string> addDeviceBlockedText(bool isPaused, ScreenCapturePermissionState screen,
                                                bool sessionActive) {
    if (canAddDevice(isPaused, screen, sessionActive)) return std::nullopt;
    if (isPaused) return L10n::localized("恢复接受连接后可配对。");
    // With pause ruled out and no session running, the screen permission is the only condition
    // left. During a session the session text wins, even if the permission is missing too.
    if (!sessionActive) return L10n::localized("请先在系统权限中允许录屏。");
    return L10n::localized("请先停止当前会话再添加设备。");
}

DeviceEditDrafts beginEditing(const PairedViewerRecord& record) {
    // The flag is inverted: a record that confirms each time opens with trusted false.
    return {record.access, !record.confirmEachTime, false};
}

bool showsInSessionNote(const PairedViewerRecord& edited,
                        const std::optional<std::string>& sessionViewerId) {
    return sessionViewerId && *sessionViewerId == edited.deviceId;
}

}  // namespace kx
