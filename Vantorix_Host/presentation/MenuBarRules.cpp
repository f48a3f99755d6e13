/*
 * Turns the host's state into plain values that the tray popover can draw, keeping nothing between
 * calls. menuRows appends rows in display order and asks pauseRow for the one whose words depend
 * on both pause and session. sessionCard joins the judgement of classifyNetworkQuality with
 * elapsedText, while the icon and colour functions look at the status kind alone. Texts are
 * translated when a value is built, so after a change of language the rows and the card must be
 * built again.
 */
#include "Vantorix_Host/presentation/MenuBarRules.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"

namespace kx {

std::vector<MenuBarRow> menuRows(const HostAppState& state, bool showController) {
    // Only authorized counts here: reconfirmNeeded and denied both bring the setup row and block
    // adding a viewer.
    const bool screenAuthorized =
        state.screenPermission() == ScreenCapturePermissionState::authorized;
    const bool inSession = state.activeSession().has_value();
    // A default row already carries the divider action, so copies of this one serve for each
    // dividing line.
    const MenuBarRow divider;
    auto row = [](MenuBarAction action, std::string_view icon, std::string_view key) {
        // The icon stays a view into the caller's text, so it must be a literal or something else
        // that outlives the row; the title is an owned string.
        return MenuBarRow{action, icon, L10n::localized(key), std::nullopt, std::nullopt, false};
    };
    std::vector<MenuBarRow> rows;
    if (showController) {
        auto controller = row(MenuBarAction::openController, "desktopcomputer", "控制其他 Mac");
        controller.accent = HostPalette::mint;
        rows.push_back(controller);
        rows.push_back(divider);
    }
    if (!screenAuthorized) {
        auto setup = row(MenuBarAction::continueScreenSetup, "lock.fill", "继续设置录屏权限");
        setup.accent = HostPalette::warning;
        rows.push_back(setup);
    }
    // pauseRow hands back a key, not a finished text, which is why its title can go through the
    // same lookup as the others. Whether a session gets stopped is not carried in the row; that
    // stays in pausesRunningSession.
    const auto pause = pauseRow(state.isPaused(), inSession);
    rows.push_back(row(MenuBarAction::pauseOrResume, pause.icon, pause.title));
    rows.push_back(divider);
    auto add = row(MenuBarAction::addViewer, "plus.circle", "添加主控设备");
    // One of the three conditions is enough to block adding. While paused with a session still
    // present the row stays disabled until both have cleared.
    add.disabled = state.isPaused() || inSession || !screenAuthorized;
    rows.push_back(add);
    auto devices = row(MenuBarAction::pairedDevices, "ipad.and.iphone", "已配对设备");
    devices.trailingCount = std::to_string(state.pairedViewers().size());
    rows.push_back(devices);
    rows.push_back(row(MenuBarAction::permissions, "checkmark.shield", "系统权限"));
    rows.push_back(row(MenuBarAction::history, "clock.arrow.circlepath", "连接记录"));
    rows.push_back(row(MenuBarAction::settings, "slider.horizontal.3", "通用设置"));
    rows.push_back(row(MenuBarAction::exportDiagnostics, "square.and.arrow.up", "导出诊断日志"));
    rows.push_back(divider);
    // Built by hand because its title needs an argument put in, whereas the helper above only does
    // a plain lookup.
    MenuBarRow quit{MenuBarAction::quit,
                    "power",
                    L10n::format("退出 %@", {std::string("Vantorix")}),
                    std::nullopt,
                    HostPalette::danger,
                    false};
    rows.push_back(quit);
    return rows;
}

PauseRow pauseRow(bool isPaused, bool hasActiveSession) {
    // Pause is tested first because a session can still be present just after pausing; the row
    // must then offer to resume, not to stop once more.
    if (isPaused) return {"play.circle", "恢复接受连接", false};
    if (hasActiveSession) return {"pause.circle", "停止并暂停接受连接", true};
    return {"pause.circle", "暂停接受连接", false};
}

std::string elapsedText(std::int64_t seconds) {
    // Minutes are not wrapped: 3725 seconds give 62 and 5. The arguments follow the order of the
    // placeholders.
    return L10n::format("%lld 分 %lld 秒", {seconds / 60, seconds % 60});
}

SessionCard sessionCard(const ActiveSessionSnapshot& session, std::int64_t elapsedSeconds) {
    const std::string separator = " · ";
    SessionCard card;
    card.viewerLine =
        session.viewerName + separator +
        L10n::localized(session.effectiveAccess == AccessLevel::control ? "查看与控制" : "仅查看");
    std::string quality;
    // With no path known yet, the round trip and loss are not consulted, so the card cannot claim
    // a good network while still connecting.
    if (session.pathKind == PathKind::unknown) {
        card.qualityColor = HostPalette::warning;
        quality = L10n::localized("正在连接");
    } else {
        const auto level =
            classifyNetworkQuality(session.rttMs, session.lossPct, session.isDegraded);
        card.qualityColor = color(level);
        quality = label(level);
    }
    card.qualityLine = quality + separator + elapsedText(elapsedSeconds);
    card.remoteMicLive = session.remoteMicLive;
    card.micText =
        L10n::localized(session.remoteMicLive ? "远端麦克风正在传入" : "远端麦克风已关闭");
    return card;
}

std::string_view trayIconFor(HostStatusKind kind) {
    switch (kind) {
        case HostStatusKind::inSession:
            return "tray-active";
        case HostStatusKind::paused:
            return "tray-paused";
        case HostStatusKind::screenPermissionMissing:
            return "tray-warning";
        case HostStatusKind::readyViewOnly:
            return "tray-view-only";
        case HostStatusKind::offline:
            return "tray-offline";
        case HostStatusKind::ready:
            return "tray-ready";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new kind has no icon.
    return "tray-ready";
}

// readyViewOnly gets the warning colour too, since only the two kinds named here are mint.
HostColor statusColor(HostStatusKind kind) {
    return kind == HostStatusKind::inSession || kind == HostStatusKind::ready
               ? HostPalette::mint
               : HostPalette::warning;
}

}  // namespace kx
