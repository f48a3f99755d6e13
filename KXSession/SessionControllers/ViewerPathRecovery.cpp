// The viewer's path recovery, its watchdog, socket retirement and the standby relay.

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"

namespace kx {

Task<> KXViewerSessionController::recoverPath(std::optional<std::string>, std::string) {
    co_return;
}

Task<> KXViewerSessionController::requestHotStandbyRelay(std::string) {
    co_return;
}

}  // namespace kx
