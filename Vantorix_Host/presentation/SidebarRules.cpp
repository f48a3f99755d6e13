/*
 * Words and colours the sidebar's status and places each page in the first-run wizard. The
 * overload taking the whole state only gathers three inputs and hands them to the other, which can
 * thus be called without a HostAppState.
 */
#include "Vantorix_Host/presentation/SidebarRules.hpp"

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/L10n.hpp"

namespace kx {

SidebarStatus sidebarStatus(HostStatusKind kind, std::optional<AccessLevel> sessionAccess,
                            bool hasPairedViewers) {
    auto status = [](std::string_view key, HostColor color) {
        return SidebarStatus{L10n::localized(key), color};
    };
    switch (kind) {
        case HostStatusKind::inSession:
            // An empty optional does not equal control, so a session whose access is unknown reads
            // as viewing.
            return status(sessionAccess == AccessLevel::control ? "控制中" : "查看中",
                          HostPalette::mint);
        case HostStatusKind::paused:
            return status("已暂停", HostPalette::warning);
        case HostStatusKind::screenPermissionMissing:
            return status("待授权", HostPalette::warning);
        case HostStatusKind::readyViewOnly:
            return status("仅可查看", HostPalette::warning);
        case HostStatusKind::offline:
            return status("离线", HostPalette::warning);
        case HostStatusKind::ready:
            // Without a paired viewer only the words change; the colour stays mint.
            return status(hasPairedViewers ? "就绪" : "待配对", HostPalette::mint);
    }
    return status("离线", HostPalette::warning);
}

SidebarStatus sidebarStatus(const HostAppState& state) {
    std::optional<AccessLevel> access;
    if (state.activeSession()) access = state.activeSession()->effectiveAccess;
    return sidebarStatus(state.statusKind(), access, !state.pairedViewers().empty());
}

int wizardStep(HostWindowPage page) {
    switch (page) {
        case HostWindowPage::pair:
            return 1;
        case HostWindowPage::success:
            return 2;
        default:
            // Every other page counts as step 0, so there the first step is current and the later
            // ones are pending.
            return 0;
    }
}

WizardStepState wizardStepState(int step, HostWindowPage page) {
    const int current = wizardStep(page);
    // On the pair page the current step is 1, which makes step 0 done and step 2 pending. On the
    // success page step 2 is current, not done.
    if (step < current) return WizardStepState::done;
    return step == current ? WizardStepState::current : WizardStepState::pending;
}

}  // namespace kx
