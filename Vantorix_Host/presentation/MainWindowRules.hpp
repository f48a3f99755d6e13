#pragma once
// What the main window decides outside its pages' own rules: the title blocks of the pages
// that only show their intro so far, the permissions page's primary button, and what closing
// the window does.

#include <optional>
#include <string_view>

#include "Vantorix_Host/HostTypes.hpp"

namespace kx {

// A page's title block, as keys.
struct PageIntro {
    std::string_view title;
    std::string_view subtitle;
    bool operator==(const PageIntro&) const = default;
};
// The permissions page's title changes with the wizard; the pair and success pages have their
// own titles by state and have none here.
std::optional<PageIntro> pageIntro(HostWindowPage page, bool isWizardMode);

// The permissions page's primary button: resuming while paused in the wizard, moving on to
// pairing (only once screen recording is allowed), or closing the window outside the wizard.
enum class PermissionsPrimaryAction { resumeAccepting, nextToPair, closeWindow };
struct PermissionsPrimaryButton {
    std::string_view title;                        // key
    std::optional<std::string_view> trailingIcon;  // symbol name
    bool disabled = false;
    PermissionsPrimaryAction action = PermissionsPrimaryAction::closeWindow;
    bool operator==(const PermissionsPrimaryButton&) const = default;
};
PermissionsPrimaryButton permissionsPrimaryButton(bool isWizardMode, bool isPaused,
                                                  ScreenCapturePermissionState screenPermission);

// Closing the main window hides it only while a tray item can bring it back; without one it
// is minimised, so the window stays reachable.
enum class MainWindowClose { hide, minimise };
MainWindowClose mainWindowClose(bool trayItemShown);

}  // namespace kx
