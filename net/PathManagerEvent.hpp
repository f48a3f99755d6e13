#pragma once
// PathManagerEvent: what the path manager reports to its session controller.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct PathManagerEvent {
    // A selection made a path active that was not, with no loss outstanding.
    struct PathSelected {
        std::string pathId;
        PathKind kind = PathKind::unknown;
        IPFamily family = IPFamily::ipv4;
        double rttMs = 0;
        bool operator==(const PathSelected&) const = default;
    };
    // The relay server accepted the first bind of a relay path.
    struct RelayBound {
        std::string pathId;
        std::uint64_t allocationId = 0;
        std::uint64_t remainingBytes = 0;
        bool operator==(const RelayBound&) const = default;
    };
    // The relay server refused a bind on a live relay path.
    struct RelayBindRejected {
        std::string pathId;
        std::uint64_t allocationId = 0;
        std::uint8_t status = 0;
        bool wasActive = false;
        bool operator==(const RelayBindRejected&) const = default;
    };
    // The active path has been silent long enough to be doubtful.
    struct Degraded {
        std::string pathId;
        bool operator==(const Degraded&) const = default;
    };
    // The active path is gone: reason "timeout" or "peer_closed".
    struct Lost {
        std::string pathId;
        std::string reason;
        bool operator==(const Lost&) const = default;
    };
    // After the active path was lost: the peer answered (authenticated) on the path selected
    // since, or nominated one itself.
    struct Recovered {
        std::string pathId;
        PathKind kind = PathKind::unknown;
        IPFamily family = IPFamily::ipv4;
        bool operator==(const Recovered&) const = default;
    };
    // The viewer replaced a silent non-relay active path by its standby relay.
    struct StandbyFailover {
        std::string lostPathId;
        std::string relayPathId;
        IPFamily family = IPFamily::ipv4;
        std::int64_t lastRecvAgoMs = 0;
        bool isGuardRollback = false;
        bool operator==(const StandbyFailover&) const = default;
    };

    using Value = std::variant<PathSelected, RelayBound, RelayBindRejected, Degraded, Lost,
                               Recovered, StandbyFailover>;

    template <class Case>
    requires std::is_constructible_v<Value, Case&&> PathManagerEvent(
        Case&& c)  // NOLINT(google-explicit-constructor): a case is an event
        : value(std::forward<Case>(c)) {}

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    Value value;

    bool operator==(const PathManagerEvent&) const = default;
};

}  // namespace kx
