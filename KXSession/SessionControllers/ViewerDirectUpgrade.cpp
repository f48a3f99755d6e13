// The viewer's direct-path upgrade while a session runs over a relay.

#include "KXSession/SessionControllers/KXViewerSessionController.hpp"

namespace kx {

void KXViewerSessionController::startDirectUpgradeLoop(std::string) {}

void KXViewerSessionController::stopDirectUpgradeLoop(std::string) {}

}  // namespace kx
