#pragma once
// The host's start-up task and the opening of its main window. Main thread.
//
// Start-up: the store's viewers and log, an awaited permission refresh (the first connection
// then starts with checked values), the 2 s poll, the signaling loop, and the first window: none
// for a login launch, the window for controlling another machine once onboarding is done and a
// viewer is paired, else the first-run wizard at its permissions page.

#include <memory>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostPermissionRefresh.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "Vantorix_Host/HostSignalingLoop.hpp"

namespace kx {

class LocalPairedDeviceStore;

namespace HostBootstrap {

struct Parts {
    HostAppState* state = nullptr;
    std::shared_ptr<LocalPairedDeviceStore> store;
    std::shared_ptr<HostPermissionRefresh> refresh;
    std::shared_ptr<HostSignalingLoop> loop;
    HostPresenter* presenter = nullptr;
    Executor* main = nullptr;
    Timers* timers = nullptr;  // continuous clock in production
};

Task<> bootstrapHost(Parts parts, bool launchedAsLoginItem);

// Shows the main window at `page`: the state's page and wizard mode first, then the window.
void openMainWindow(HostAppState& state, HostPresenter& presenter, HostWindowPage page,
                    bool wizard);

// A host session runs (the embedded viewer's own sessions are its concern).
bool hasActiveSessions(const HostAppState& state);

}  // namespace HostBootstrap
}  // namespace kx
