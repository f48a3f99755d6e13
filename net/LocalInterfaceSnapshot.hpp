#pragma once
// One usable network interface as seen when a snapshot was taken.

#include <string>
#include <vector>

#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct LocalInterfaceSnapshot {
    std::string name;
    InterfaceKind kind = InterfaceKind::other;
    std::vector<std::string> ipv4Addresses;        // dotted quads, in the system's order
    std::vector<std::string> globalIPv6Addresses;  // global unicast only, in the system's order
    bool isUpAndRunning = false;

    bool operator==(const LocalInterfaceSnapshot&) const = default;
};

}  // namespace kx
