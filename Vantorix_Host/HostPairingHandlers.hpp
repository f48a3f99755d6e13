#pragma once
// HostPairingHandlers: the host program's side of pairing a new viewer. The coordinator asks
// for the owner's decision (the pair page shows the safety number) and reports a finished
// pairing; the owner's confirmation goes back through approvePendingPairing. The handlers run
// on the coordinator's executor and only post to the main one, holding the handlers weakly.
//
// Pairing is refused while the host runs with an identity that is not its saved one: a viewer
// paired with it would be refused on the next launch.

#include <functional>
#include <memory>

#include "KXSession/PairedViewerRecord.hpp"
#include "KXSession/PendingHostPairingConfirmation.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/Executor.hpp"

namespace kx {

class HostPairingCoordinator;

// What the handlers need of the coordinator.
class HostPairingApproval {
  public:
    virtual ~HostPairingApproval() = default;
    virtual Task<PairedViewerRecord> approvePending(AccessLevel access, bool confirmEachTime) = 0;
};

class HostPairingHandlers : public std::enable_shared_from_this<HostPairingHandlers> {
  public:
    using Reload = std::function<Task<>()>;
    using ControllerLookup = std::function<HostSessionControllerPort*()>;
    using CoordinatorLookup = std::function<HostPairingApproval*()>;

    HostPairingHandlers(HostAppState& state, Executor& main, Reload reloadFromStore,
                        ControllerLookup controller, CoordinatorLookup coordinator);

    // What the coordinator reports; any thread: each copies its argument into a main-thread job.
    void handlePairingConfirmationRequired(const PendingHostPairingConfirmation& pending);
    void handlePairingCompleted(const PairedViewerRecord& record);

    // The two above as handlers for the coordinator, holding these handlers weakly.
    std::function<void(const PendingHostPairingConfirmation&)> confirmationRequiredHandler();
    std::function<void(const PairedViewerRecord&)> pairingCompletedHandler();
    // Installs both on a coordinator.
    Task<> install(std::shared_ptr<HostPairingCoordinator> coordinator);

    // The owner's confirmation, with the choices as they stand now. Main thread.
    Task<> approvePendingPairing();

    // Stops an invite countdown when a pairing completes (set by the invite handling).
    std::function<void()> cancelInviteCountdown;

  private:
    void confirmationRequired(PendingHostPairingConfirmation pending);
    Task<> completed(PairedViewerRecord record);
    Task<> reloadAndRefreshGuard();

    HostAppState& state_;
    Executor& main_;
    Reload reload_;
    ControllerLookup controller_;
    CoordinatorLookup coordinator_;
};

// The real coordinator behind the approval port.
class HostPairingCoordinatorApproval final : public HostPairingApproval {
  public:
    explicit HostPairingCoordinatorApproval(std::shared_ptr<HostPairingCoordinator> coordinator);
    Task<PairedViewerRecord> approvePending(AccessLevel access, bool confirmEachTime) override;

  private:
    std::shared_ptr<HostPairingCoordinator> coordinator_;
};

}  // namespace kx
