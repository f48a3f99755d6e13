#include "Vantorix_Host/HostPairingHandlers.hpp"

#include "KXSession/HostPairingCoordinator.hpp"
#include "Vantorix_Host/L10n.hpp"

namespace kx {

HostPairingHandlers::HostPairingHandlers(HostAppState& state, Executor& main,
                                         Reload reloadFromStore, ControllerLookup controller,
                                         CoordinatorLookup coordinator)
    : state_(state),
      main_(main),
      reload_(std::move(reloadFromStore)),
      controller_(std::move(controller)),
      coordinator_(std::move(coordinator)) {}

void HostPairingHandlers::handlePairingConfirmationRequired(
    const PendingHostPairingConfirmation& pending) {
    main_.post([weak = weak_from_this(), pending] {
        if (auto self = weak.lock()) self->confirmationRequired(pending);
    });
}

void HostPairingHandlers::handlePairingCompleted(const PairedViewerRecord& record) {
    main_.post([weak = weak_from_this(), record, main = &main_] {
        if (auto self = weak.lock())
            spawnCatching(*main, self->completed(record), "pairing completed");
    });
}

std::function<void(const PendingHostPairingConfirmation&)>
HostPairingHandlers::confirmationRequiredHandler() {
    return [weak = weak_from_this()](const PendingHostPairingConfirmation& pending) {
        if (auto self = weak.lock()) self->handlePairingConfirmationRequired(pending);
    };
}

std::function<void(const PairedViewerRecord&)> HostPairingHandlers::pairingCompletedHandler() {
    return [weak = weak_from_this()](const PairedViewerRecord& record) {
        if (auto self = weak.lock()) self->handlePairingCompleted(record);
    };
}

Task<> HostPairingHandlers::install(std::shared_ptr<HostPairingCoordinator> coordinator) {
    co_await coordinator->setOnConfirmationRequired(confirmationRequiredHandler());
    co_await coordinator->setOnPairingCompleted(pairingCompletedHandler());
}

void HostPairingHandlers::confirmationRequired(PendingHostPairingConfirmation pending) {
    state_.setPendingPairing(std::move(pending));
    state_.setPairingAccessChoice(AccessLevel::control);
    state_.setPairingConfirmEachTimeChoice(false);
}

Task<> HostPairingHandlers::approvePendingPairing() {
    auto self = shared_from_this();
    HostPairingApproval* coordinator = coordinator_();
    if (coordinator == nullptr) co_return;
    if (state_.identityError()) {
        state_.setPairingErrorMessage(L10n::format("配对确认失败：%@", {*state_.identityError()}));
        co_return;
    }
    state_.setPairingErrorMessage(std::nullopt);
    std::optional<std::string> failure;
    try {
        co_await coordinator->approvePending(state_.pairingAccessChoice(),
                                             state_.pairingConfirmEachTimeChoice());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure) {
        state_.setPairingErrorMessage(L10n::format("配对确认失败：%@", {*failure}));
        co_return;
    }
    co_await reloadAndRefreshGuard();
}

Task<> HostPairingHandlers::completed(PairedViewerRecord record) {
    auto self = shared_from_this();
    state_.setPendingPairing(std::nullopt);
    state_.setActiveInvite(std::nullopt);
    if (cancelInviteCountdown) cancelInviteCountdown();
    const std::string name = record.name;
    state_.setLastCompletedViewer(std::move(record));
    state_.setPairingSuccessBanner(L10n::format("已与「%@」完成配对", {name}));
    state_.setCurrentWindowPage(HostWindowPage::success);
    co_await reloadAndRefreshGuard();
}

Task<> HostPairingHandlers::reloadAndRefreshGuard() {
    if (reload_) co_await reload_();
    if (auto* controller = controller_()) co_await controller->refreshRequestGuard();
}

HostPairingCoordinatorApproval::HostPairingCoordinatorApproval(
    std::shared_ptr<HostPairingCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

Task<PairedViewerRecord> HostPairingCoordinatorApproval::approvePending(AccessLevel access,
                                                                        bool confirmEachTime) {
    auto coordinator = coordinator_;
    co_return co_await coordinator->approvePending(access, confirmEachTime);
}

}  // namespace kx
