/*
 * Builds the whole overlay shown over a session from one snapshot of ViewerAppState. from picks
 * the backdrop first, then exactly one card: busy, taken over, failed or connecting. The order of
 * those tests is the priority, and fields that a card does not set keep their defaults.
 * lightBackdrop excludes the three problem cards, so a light backdrop only goes with the
 * connecting card.
 */
#include "Vantorix_Viewer/core/presentation/SessionOverlayModel.hpp"

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Viewer/core/presentation/ViewerPalette.hpp"

namespace kx {

namespace {

using Case = ViewerSessionPhase::Case;

std::string connectingDetail(const ViewerAppState& s, const std::string& name) {
    // Lost signaling or an automatic reconnect outranks the phase text. The reconnect flag alone
    // is not enough: once the phase moves on from reconnecting, the text follows the new phase.
    const bool recovering =
        !s.signalingConnected() ||
        (s.isAutoReconnecting() && s.sessionPhase().value == Case::reconnecting);
    if (recovering) return L10n::format("网络不稳定，正在恢复与「%@」的连接…", {name});
    switch (s.sessionPhase().value) {
        case Case::requesting:
            return L10n::format("正在查找「%@」并核验身份…", {name});
        case Case::awaitingApproval:
            return L10n::format("正在等待「%@」主人点按允许…", {name});
        case Case::firstFrame:
            return L10n::localized("已收到首批画面，正在就绪输入…");
        default:
            return L10n::format("正在连接「%@」…", {name});
    }
}

}  // namespace

// A rendered frame or a running reconnect allows the light dimming, but a conflict, takeover or
// error overrides both.
bool SessionOverlayModel::lightBackdrop(const ViewerAppState& s) {
    return (s.isAutoReconnecting() || s.hasRenderedAnyFrameInSession()) &&
           !s.isHostBusyConflict() && !s.takenOverByPeerName() && !s.sessionErrorText();
}

SessionOverlayModel SessionOverlayModel::from(const ViewerAppState& s) {
    SessionOverlayModel m;
    if (lightBackdrop(s)) {
        m.backdrop = HostColor{0, 0, 0, 0.3};
    } else {
        m.backdrop = ViewerPalette::background;
        // With a picture already rendered, a problem card still lets some of it through at 0.56;
        // before the first frame the cover is nearly opaque at 0.92.
        m.backdrop.opacity = s.hasRenderedAnyFrameInSession() ? 0.56 : 0.92;
    }
    const bool hasHost = s.activeHost().has_value();
    // "Mac" stands in for the name in the connecting texts when there is no active host.
    const std::string name = hasHost ? s.activeHost()->name : std::string("Mac");
    const auto& error = s.sessionErrorText();
    // Busy and taken over are tested before the plain error because both can carry an error text,
    // which then replaces their default wording instead of turning them into the failed card.
    if (s.isHostBusyConflict()) {
        m.card = SessionOverlayCard::busy;
        m.title = L10n::localized("Mac 正在被使用");
        m.text = error ? *error
                       : L10n::localized("另一台设备正在连接这台 Mac，是否断开对方并立即接管？");
        // Without an active host there is nothing to connect to, so the main button gets no label
        // and only the way out remains.
        if (hasHost) m.mainButton = L10n::localized("强制接管连接");
        m.mainForcesTakeover = true;
        m.secondButton = L10n::localized("取消");
    } else if (s.takenOverByPeerName()) {
        m.card = SessionOverlayCard::takenOver;
        m.title = L10n::localized("连接已被接管");
        m.text = error ? *error : L10n::localized("其他已配对设备已接管这台 Mac 的远程连接。");
        if (hasHost) m.mainButton = L10n::localized("重新接管连接");
        m.mainForcesTakeover = true;
        m.secondButton = L10n::localized("返回");
    } else if (error) {
        m.card = SessionOverlayCard::failed;
        m.title = L10n::localized("无法建立连接");
        m.text = *error;
        // mainForcesTakeover is not set here, unlike in the two cards above: a retry is an
        // ordinary connection attempt.
        if (hasHost) m.mainButton = L10n::localized("重试");
        m.secondButton = L10n::localized("返回");
    } else {
        m.card = SessionOverlayCard::connecting;
        // The automatic reconnect flag alone picks headline and cancel label, so these can say
        // reconnecting while the detail already describes a later phase.
        m.headline = L10n::localized(s.isAutoReconnecting() ? "正在重新连接…" : "正在连接");
        m.detail = connectingDetail(s, name);
        m.cancelButton = L10n::localized(s.isAutoReconnecting() ? "断开并返回" : "取消");
    }
    return m;
}

}  // namespace kx
