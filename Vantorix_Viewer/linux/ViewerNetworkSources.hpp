#pragma once
// This machine's network sources for the viewer core's path monitor: netlink notifications and
// the interface table.

#include <optional>
#include <string>

#include "Vantorix_Viewer/core/ViewerCore.hpp"

namespace kx {

// Fills the parts' network sources. Without a netlink socket the viewer runs without a path
// monitor: the error is returned for the caller to show, nothing is set.
std::optional<std::string> useSystemNetworkSources(ViewerCoreParts& parts);

}  // namespace kx
