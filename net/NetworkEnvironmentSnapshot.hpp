#pragma once
// The usable interfaces of this machine, whether a VPN or tunnel is up, and the primary
// interface, at one moment. Nothing is cached: take a new one when the network may have changed.

#include <optional>
#include <vector>

#include "net/LocalInterfaceSnapshot.hpp"

namespace kx {

struct NetworkEnvironmentSnapshot {
    std::vector<LocalInterfaceSnapshot> interfaces;  // sorted by name
    bool vpnOrTunActive = false;  // a tunnel-like link holds a non-link-local IPv4 address
    std::optional<LocalInterfaceSnapshot> primaryInterface;  // a copy of one of `interfaces`

    bool operator==(const NetworkEnvironmentSnapshot&) const = default;
};

}  // namespace kx
