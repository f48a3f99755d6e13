/*
 * Turns a pending approval into localized window text, wording the question by the effective
 * access rather than the requested one.
 */
#include "Vantorix_Host/presentation/ApprovalText.hpp"

#include "Vantorix_Host/L10n.hpp"

namespace kx {

ApprovalText approvalText(const PendingConnectionApproval& approval) {
    const std::string access =
        L10n::localized(approval.effectiveAccess == AccessLevel::control ? "查看和控制" : "查看");
    ApprovalText out{
        L10n::localized("允许本次连接？"),
        L10n::format("「%@」请求%@这台 Mac。仅在你确认是自己发起的请求时允许。",
                     {approval.viewerName, access}),
        std::nullopt,
    };
    // A plain view request leaves the note empty; only control cut down to view sets it.
    if (approval.requestedAccess == AccessLevel::control &&
        approval.effectiveAccess == AccessLevel::view) {
        out.downgradeNote = L10n::localized("由于辅助功能未授权，本次会话将降级为仅查看。");
    }
    return out;
}

}  // namespace kx
