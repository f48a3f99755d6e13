#pragma once
// PathHealthState and PathMetrics: the health of one managed path and the figures the session
// controllers read about it.

#include <cstdint>
#include <string>

#include "protocol/SharedEnumerations.hpp"

namespace kx {

// A live path is neither lost nor draining.
enum class PathHealthState { candidate, active, degraded, lost, draining };

constexpr bool isLive(PathHealthState state) {
    return state != PathHealthState::lost && state != PathHealthState::draining;
}

struct PathMetrics {
    std::string pathId;
    PathKind kind = PathKind::unknown;
    IPFamily family = IPFamily::ipv4;
    double rttMs = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesRecv = 0;
    PathHealthState state = PathHealthState::candidate;

    bool operator==(const PathMetrics&) const = default;
};

}  // namespace kx
