/*
 * Decides from a few flags and optional values what the pair and success pages show and where
 * leaving them leads. Nothing is kept between calls. pairPageError takes the state that
 * pairPageState yields, and inviteBackTitle and pairLeavePage must be given the same flag so that
 * the button's words match its target.
 */
#include "Vantorix_Host/presentation/PairPageRules.hpp"

#include <algorithm>

#include "Vantorix_Host/L10n.hpp"

namespace kx {

PairPageState pairPageState(bool hasPendingPairing, bool hasActiveInvite) {
    if (hasPendingPairing) return PairPageState::confirmation;
    return hasActiveInvite ? PairPageState::invite : PairPageState::expired;
}

std::string groupCode(std::string_view code) {
    // The length is counted in bytes: "123456" becomes "123 456", while "12345" comes back as it
    // is.
    if (code.size() != 6) return std::string(code);
    std::string out(code.substr(0, 3));
    out += ' ';
    out += code.substr(3);
    return out;
}

std::string countdownText(std::int64_t remainingSeconds) {
    // Clamped before the split, because a negative count would put a minus sign into the parts.
    // 125 seconds give 2:05.
    const std::int64_t s = std::max<std::int64_t>(0, remainingSeconds);
    return L10n::format("%lld:%02lld 后失效", {s / 60, s % 60});
}

std::string_view viewerSymbol(std::string_view viewerModel) {
    std::string lower(viewerModel);
    for (char& c : lower) {
        // Folds only A to Z, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower.find("iphone") != std::string::npos ? "iphone" : "ipad";
}

PairPageError pairPageError(PairPageState state, const std::optional<std::string>& message) {
    // Only an absent message means no error; a present but empty one is still passed on.
    if (!message) return {};
    if (state == PairPageState::expired) return {message, std::nullopt};
    return {std::nullopt, message};
}

std::string expiredSubtitle(const std::optional<std::string>& pairingErrorMessage) {
    if (pairingErrorMessage) return *pairingErrorMessage;
    return L10n::localized("点击下方按钮生成新的二维码与 6 位配对码。");
}

std::string inviteBackTitle(bool hasPairedViewers) {
    return L10n::localized(hasPairedViewers ? "取消" : "上一步");
}

HostWindowPage pairLeavePage(bool hasPairedViewers) {
    return hasPairedViewers ? HostWindowPage::devices : HostWindowPage::permissions;
}

PairPageEntry pairPageEntry(bool firstShow, bool hasActiveInvite, bool hasPendingPairing) {
    const bool generate = !hasActiveInvite && !hasPendingPairing;
    // A later showing with an open invite clears the check box but keeps the code, while a first
    // showing with one changes nothing.
    return {generate || !firstShow, generate};
}

SuccessRows successRows(const std::optional<PairedViewerRecord>& viewer) {
    const std::string name = viewer ? viewer->name : L10n::localized("主控设备");
    // Without a record both flags are false, so the page shows the stricter texts: view only, and
    // confirmation each time.
    const bool control = viewer && viewer->access == AccessLevel::control;
    const bool noConfirmation = viewer && !viewer->confirmEachTime;
    return {
        L10n::format("「%@」已添加到这台 Mac。", {name}),
        L10n::localized(control ? "查看与控制" : "仅查看"),
        L10n::localized(noConfirmation ? "无需本机确认" : "每次在 Mac 上确认"),
        L10n::localized(noConfirmation
                            ? "离开前请确认 Mac 已登录、保持唤醒且被控端正在运行。"
                            : "外出时若 Mac 旁无人，可在「已配对设备」中开启免确认访问。"),
    };
}

}  // namespace kx
