/*
 * Maps page, wizard, permission and tray state to fixed values, keeping no state of its own. The
 * texts come back as untranslated keys that view string literals, so they stay valid for as long
 * as the program runs.
 */
#include "Vantorix_Host/presentation/MainWindowRules.hpp"

namespace kx {

std::optional<PageIntro> pageIntro(HostWindowPage page, bool isWizardMode) {
    switch (page) {
        case HostWindowPage::permissions:
            return PageIntro{isWizardMode ? "设置远程访问" : "系统权限",
                             "设置其他设备在这台 Mac 上能做什么。你可以随时更改权限。"};
        case HostWindowPage::devices:
            return PageIntro{"已配对设备", "点设备名称管理访问权限、免确认设置或移除设备。"};
        case HostWindowPage::history:
            return PageIntro{"连接记录", "仅记录配对、授权与会话起止事件，不记录画面和输入内容。"};
        case HostWindowPage::settings:
            return PageIntro{"通用设置", "设置设备名称和启动方式。"};
        case HostWindowPage::pair:
        case HostWindowPage::success:
            return std::nullopt;
    }
    // Reached only by a value outside the enum; with no default case, compilers can warn about a
    // page left out.
    return std::nullopt;
}

PermissionsPrimaryButton permissionsPrimaryButton(bool isWizardMode, bool isPaused,
                                                  ScreenCapturePermissionState screenPermission) {
    using A = PermissionsPrimaryAction;
    // Pause is tested before the permission, so the wizard's resume button stays enabled even
    // while screen recording is not authorized.
    if (isWizardMode && isPaused) return {"恢复接受连接", std::nullopt, false, A::resumeAccepting};
    if (isWizardMode)
        return {"下一步", "arrow.forward",
                screenPermission != ScreenCapturePermissionState::authorized, A::nextToPair};
    return {"完成", std::nullopt, false, A::closeWindow};
}

MainWindowClose mainWindowClose(bool trayItemShown) {
    return trayItemShown ? MainWindowClose::hide : MainWindowClose::minimise;
}

}  // namespace kx
