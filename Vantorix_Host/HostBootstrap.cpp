#include "Vantorix_Host/HostBootstrap.hpp"

namespace kx::HostBootstrap {

Task<> bootstrapHost(Parts parts, bool launchedAsLoginItem) {
    HostAppState& state = *parts.state;
    co_await state.reloadFromStore(parts.store);
    co_await parts.refresh->refreshPermissions();
    parts.refresh->startPollTimer(*parts.main, *parts.timers);
    parts.loop->restartSignaling();
    if (launchedAsLoginItem) co_return;
    if (state.hasCompletedOnboarding() && !state.pairedViewers().empty()) {
        parts.presenter->openControllerWindow();
    } else {
        openMainWindow(state, *parts.presenter, HostWindowPage::permissions, true);
    }
}

void openMainWindow(HostAppState& state, HostPresenter& presenter, HostWindowPage page,
                    bool wizard) {
    state.setCurrentWindowPage(page);
    state.setIsWizardMode(wizard);
    presenter.openMainWindow(page, wizard);
}

bool hasActiveSessions(const HostAppState& state) {
    return state.activeSession().has_value();
}

}  // namespace kx::HostBootstrap
