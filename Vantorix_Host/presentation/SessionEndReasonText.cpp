/*
 * Maps the way a session ended to a translation key, and the key to text in the current language.
 * The key does not depend on the language, so a caller that keeps the key or the reason can still
 * follow a later change of language.
 */
#include "Vantorix_Host/presentation/SessionEndReasonText.hpp"

#include "Vantorix_Host/L10n.hpp"

namespace kx {

std::string_view sessionEndReasonKey(SessionEndReason reason) {
    using R = SessionEndReason;
    switch (reason) {
        case R::notPaired:
            return "设备未配对";
        case R::revoked:
            return "访问权限已撤销";
        case R::paused:
            return "已暂停接受连接";
        case R::busy:
            return "正在被其他设备连接";
        case R::denied:
            return "已拒绝连接";
        case R::timeout:
            return "连接超时";
        case R::versionUnsupported:
            return "应用版本不兼容";
        case R::permissionScreen:
            return "缺少屏幕录制权限";
        case R::permissionInput:
            return "缺少辅助功能权限";
        case R::noPath:
        case R::relayNoQuota:
            return "网络暂时不可达";
        case R::relayDeclined:
            return "连接已取消";
        case R::networkChanged:
            return "网络发生切换";
        case R::hostQuit:
            return "本机主动停止";
        case R::viewerClosed:
            return "对方主动断开";
        case R::takenOver:
            return "被其他设备接管";
        case R::internal:
            return "连接意外中断";
    }
    // A value outside the enumerators reads like an internal end. With no default case above, the
    // compiler can warn when a new reason has no text.
    return "连接意外中断";
}

std::string sessionEndReasonText(SessionEndReason reason) {
    return L10n::localized(sessionEndReasonKey(reason));
}

}  // namespace kx
