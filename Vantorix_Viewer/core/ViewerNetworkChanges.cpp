/*
 * Tells the session's controller when the network path's signature changes. Monitor reports are
 * posted to the main thread, where handlePathUpdate compares them with the signature that start or
 * the previous report left in the state.
 */
#include "Vantorix_Viewer/core/ViewerNetworkChanges.hpp"

#include "Vantorix_Viewer/core/ViewerCalls.hpp"

namespace kx {

ViewerNetworkChanges::ViewerNetworkChanges(ViewerAppState& state, Executor& main, Timers& timers)
    : state_(state), main_(main), timers_(timers) {}

void ViewerNetworkChanges::start(const std::string& signature, bool onCellular) {
    state_.setLastNetworkSignature(signature);
    state_.setIsOnCellular(onCellular);
}

NetworkPathMonitor::Handler ViewerNetworkChanges::handler() {
    return [weak = weak_from_this(), main = &main_](const NetworkPathChange& change) {
        // The signature is copied because the change is only borrowed for the duration of the
        // handler.
        main->post([weak, main, signature = change.signature, cellular = change.onCellular] {
            if (auto self = weak.lock())
                spawnCatching(*main, self->handlePathUpdate(signature, cellular),
                              "viewer network change");
        });
    };
}

Task<> ViewerNetworkChanges::handlePathUpdate(std::string signature, bool onCellular) {
    auto self = shared_from_this();
    const auto previous = state_.lastNetworkSignature();
    state_.setLastNetworkSignature(signature);
    state_.setIsOnCellular(onCellular);
    // The first known signature only sets the baseline, and a repeated one still refreshes the
    // cellular flag.
    if (!previous || *previous == signature) co_return;
    if (auto controller = state_.sessionController())
        co_await boundedCall(controller->handleNetworkChanged(), timers_,
                             "viewer network change call failed");
}

}  // namespace kx
