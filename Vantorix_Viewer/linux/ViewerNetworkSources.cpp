#include "Vantorix_Viewer/linux/ViewerNetworkSources.hpp"

#include "net/LinuxNetworkInterfaceSource.hpp"
#include "platform/LinuxNetworkChangeSource.hpp"

namespace kx {

std::optional<std::string> useSystemNetworkSources(ViewerCoreParts& parts) {
    try {
        parts.networkChanges = std::make_shared<LinuxNetworkChangeSource>();
    } catch (const NetworkMonitorError& error) {
        return std::string("network monitor unavailable: ") + error.what();
    }
    parts.networkInterfaces = std::make_shared<LinuxNetworkInterfaceSource>();
    return std::nullopt;
}

}  // namespace kx
