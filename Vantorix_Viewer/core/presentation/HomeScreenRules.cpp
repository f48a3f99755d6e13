/*
 * Turns the window size, a paired host's last known record and the connection state into what the
 * home screen shows. The functions work from their arguments and constants alone and keep no
 * state. For a selected host, connectFlags feeds connectButton, whose offlineHelp action goes with
 * the texts of offlineHelpReason. hostStatus, connectFlags and offlineHelpReason each test the
 * record on their own, so a changed status or permission rule has to be carried through all three
 * to keep row, button and explanation in agreement.
 */
#include "Vantorix_Viewer/core/presentation/HomeScreenRules.hpp"

#include <algorithm>

namespace kx {

namespace {

// Expects low <= high; the upper bound is applied last, so it would win otherwise.
double clamp(double value, double low, double high) {
    return std::min(std::max(value, low), high);
}

}  // namespace

HomeMetrics HomeMetrics::forSize(double w, double h) {
    HomeMetrics m;
    // The scarcer dimension decides: for 1040 x 680 the candidates are 9.7376, 10.4 and 18, so the
    // height sets the unit to 9.7376.
    m.unit = std::min({0.01432 * h, 0.01 * w, 18.0});
    m.listWidth = clamp(0.304 * w, 255, 500);
    // Needs listWidth from the line above, and connectWidth and cardWidth below need this value.
    // At width 1040 the list takes 316.16, which leaves 722.84 after the 1 point between them.
    // Below a width of 576 the 320 minimum takes over, and the two columns add up to more than the
    // window.
    m.detailWidth = std::max(w - m.listWidth - 1, 320.0);
    m.rowNameSize = clamp(0.0185 * w, 16, 31);
    const double f = m.rowNameSize;
    const double u = m.unit;
    m.listPadding = 0.01 * w;
    m.listTitleSize = clamp(0.0333 * w, 27, 58);
    m.plusSize = clamp(0.0218 * w, 22, 38);
    m.plusFrame = std::max(1.4 * m.plusSize, 44.0);
    m.rowIconSize = 1.65 * f;
    m.rowDotSize = std::max(0.36 * f, 7.0);
    m.rowMinimumHeight = clamp(0.0762 * w, 74, 132);
    m.rowCornerRadius = clamp(0.0147 * w, 12, 25);
    m.rowSpacing = 0.0063 * w;
    m.heroHeight = 28.7 * u;
    m.detailTitleSize = clamp(0.0317 * w, 25, 55);
    m.connectFontSize = clamp(0.022 * w, 21, 38);
    // The share of the detail column is applied last so that the button stays inside it. As
    // detailWidth is at least 320, this cap is at least 272 and cannot undercut the 220 minimum.
    m.connectWidth = std::min(std::max(30 * u, 220.0), 0.85 * m.detailWidth);
    m.connectHeight = std::max(6 * u, 56.0);
    m.connectCornerRadius = clamp(0.0155 * w, 14, 28);
    m.detailRowMinimumHeight = std::max(6.15 * u, 60.0);
    m.detailRowFontSize = clamp(0.0184 * w, 17, 32);
    m.cardWidth = std::min(0.89 * m.detailWidth, 990.0);
    m.ellipsisSize = std::max(0.04 * w, 44.0);
    m.emptyTitleSize = clamp(0.028 * w, 26, 46);
    return m;
}

HostStatusLook hostStatus(const PairedHostRecord& host, bool signalingConnected) {
    // Has to stay first: the next test dereferences lastKnownStatus, which may be empty.
    if (!signalingConnected || !host.lastKnownStatus ||
        *host.lastKnownStatus == PresenceStateStatus::offline)
        return {"离线", HomeColors::grey};
    if (*host.lastKnownStatus == PresenceStateStatus::paused) return {"已暂停", HomeColors::amber};
    // From here the host counts as online. Missing screen permission outranks the access level,
    // since without it connectFlags refuses the connection even for viewing.
    if (!host.lastKnownPermissions.screen) return {"缺录屏权限", HomeColors::amber};
    if (host.access == AccessLevel::control && host.lastKnownPermissions.input)
        return {"在线", HomeColors::mint};
    return {"仅可查看", HomeColors::amber};
}

HostConnectFlags connectFlags(const PairedHostRecord& host, bool signalingConnected,
                              bool localViewOnlyOverride) {
    HostConnectFlags flags;
    // Comparing against an optional lets an empty status simply compare unequal, so a host with no
    // known status cannot be connected and nothing is dereferenced.
    flags.canConnect = signalingConnected &&
                       host.lastKnownStatus == std::optional(PresenceStateStatus::online) &&
                       host.lastKnownPermissions.screen;
    // Independent of canConnect. The local override can only restrict: it turns control into view
    // only, never the reverse.
    flags.viewOnly = !accessChoiceOffered(host) || localViewOnlyOverride;
    return flags;
}

ConnectButtonLook connectButton(HostConnectFlags flags) {
    if (!flags.canConnect)
        return {"查看离线原因", false, ConnectAction::offlineHelp, HomeColors::mutedButton,
                HomeColors::dimWhite};
    return {flags.viewOnly ? "仅查看" : "连接", true, ConnectAction::connect, HomeColors::mint,
            HomeColors::darkInk};
}

std::string_view accessRowValue(bool viewOnly) {
    return viewOnly ? "仅可查看" : "查看与控制";
}

std::string_view quickUnlockRowValue(const std::set<std::string>& savedUnlockHostIds,
                                     const std::string& deviceId) {
    return savedUnlockHostIds.contains(deviceId) ? "已开启" : "未设置";
}

bool accessChoiceOffered(const PairedHostRecord& host) {
    return host.access == AccessLevel::control && host.lastKnownPermissions.input;
}

std::string_view offlineHelpReason(const PairedHostRecord& host, bool signalingConnected) {
    if (!signalingConnected) return "网络连接失败，请检查网络后重试。";
    if (host.lastKnownStatus == std::optional(PresenceStateStatus::paused))
        return "「%@」已暂停接受连接。请在 Mac 顶部菜单栏点击「恢复接受连接」。";
    if (host.lastKnownStatus == std::optional(PresenceStateStatus::online) &&
        !host.lastKnownPermissions.screen)
        return "「%@」在线但缺少「屏幕录制」权限，请在 Mac 端开启录屏权限后再连接。";
    // Reached for an empty or offline status when asked about a host that canConnect rejects; the
    // earlier tests have taken the other reasons.
    return "尚未收到「%@」的在线信号。请检查 Mac 网络、睡眠状态和被控端 Vantorix Host "
           "是否在运行。";
}

HostColor hostSideStatusColor(HostStatusKind kind) {
    return kind == HostStatusKind::inSession || kind == HostStatusKind::ready
               ? HomeColors::mint
               : HomeColors::hostAmber;
}

HostWindowChoice hostWindowChoice(ScreenCapturePermissionState screen, bool hasPairedViewers,
                                  bool hasCompletedOnboarding) {
    HostWindowChoice choice;
    // Missing screen permission wins over existing pairings. The wizard flag is set separately, so
    // any page can come with it.
    if (screen != ScreenCapturePermissionState::authorized)
        choice.page = HostWindowPage::permissions;
    else
        choice.page = hasPairedViewers ? HostWindowPage::devices : HostWindowPage::pair;
    choice.wizard = !hasCompletedOnboarding;
    return choice;
}

}  // namespace kx
