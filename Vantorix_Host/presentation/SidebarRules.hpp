#pragma once
// What the main window's sidebar shows: the status line, the navigation rows and the steps of
// the first-run wizard.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Vantorix_Host/HostTypes.hpp"
#include "Vantorix_Host/presentation/HostPalette.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

class HostAppState;

struct SidebarStatus {
    std::string text;  // in the interface language
    HostColor color;
    bool operator==(const SidebarStatus&) const = default;
};

// `sessionAccess` is the running session's effective access, if any.
SidebarStatus sidebarStatus(HostStatusKind kind, std::optional<AccessLevel> sessionAccess,
                            bool hasPairedViewers);
SidebarStatus sidebarStatus(const HostAppState& state);

struct HostNavigationRow {
    HostWindowPage page;
    std::string_view symbol;
    std::string_view title;  // key
};

inline constexpr std::array<HostNavigationRow, 4> hostNavigationRows{{
    {HostWindowPage::devices, "ipad.and.iphone", "已配对设备"},
    {HostWindowPage::permissions, "checkmark.shield", "系统权限"},
    {HostWindowPage::history, "clock.arrow.circlepath", "连接记录"},
    {HostWindowPage::settings, "gearshape", "通用设置"},
}};

inline constexpr std::array<std::string_view, 3> wizardStepTitles{"设置权限", "配对设备",
                                                                  "完成设置"};

// The current wizard step on a page: 1 on the pair page, 2 on the success page, else 0.
int wizardStep(HostWindowPage page);

enum class WizardStepState { done, current, pending };
WizardStepState wizardStepState(int step, HostWindowPage page);

}  // namespace kx
