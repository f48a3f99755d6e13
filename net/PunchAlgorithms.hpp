#pragma once
// Arithmetic of hole punching over mapped ports: the port spread of STUN samples, the ports an
// easy side probes against a NAT that maps each socket to another port of one address, and the
// windows it probes against a NAT that spreads sockets over a pool of addresses.
//
// All window arithmetic runs in signed integers on the circle of the 64512 ports 1024...65535,
// 65535 followed by 1024. Ports below 1024 are never produced.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "net/PoolWindow.hpp"
#include "protocol/NetInfoBody.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

class PunchAlgorithms {
  public:
    PunchAlgorithms() = delete;

    static constexpr std::int64_t minPort = 1024;
    static constexpr std::int64_t maxPort = 65535;
    static constexpr std::int64_t portRange = 64512;
    static constexpr std::int64_t nearSpreadLimit = 4096;
    static constexpr std::int64_t minJumpThreshold = 48;

    // The length of the shortest arc of the port circle that covers every distinct port of 1024
    // or above; 0 with fewer than two such ports.
    static std::int64_t portSpread(std::span<const std::uint16_t> ports);

    // Entry i is i with its 16 bits reversed; built once per process.
    static const std::array<std::uint16_t, 65536>& bitReversedOrder();

    struct CandidatePorts {
        PunchOrder order = PunchOrder::sweep;
        std::int64_t portSpread = 0;
        std::vector<std::uint16_t> ports;
        bool operator==(const CandidatePorts&) const = default;
    };

    // A near window around the last observed port (when the spread allows and no sweep is
    // forced), then every other port in bit-reversed order from the offset; at most maxCount.
    // With randomizeOffset the given offset is replaced by a random one.
    static CandidatePorts candidatePorts(std::span<const std::uint16_t> observedPorts,
                                         std::int64_t maxCount, bool forceSweep,
                                         std::uint16_t sweepOffset, bool randomizeOffset);

    // Every port of 1024...65535 outside `excluded`, once, in bit-reversed order shifted by the
    // offset.
    static std::vector<std::uint16_t> sweepOrder(std::uint16_t offset,
                                                 const std::unordered_set<std::uint16_t>& excluded);

    struct Jump {
        std::int64_t jump = 0;
        std::int64_t beforePort = 0;
        std::int64_t afterPort = 0;
        bool operator==(const Jump&) const = default;
    };

    // The widest step (at most half the circle) from a before port to the after port that
    // follows it on the circle; both lists ascending.
    static std::optional<Jump> largestJump(std::span<const std::int64_t> beforePorts,
                                           std::span<const std::int64_t> afterPorts);

    // The ports of a window: 1024 + ((start - 1024 + k) mod 64512) for k < count.
    static std::vector<std::uint16_t> wrappedPorts(std::int64_t start, std::int64_t count);

    struct WindowHit {
        std::size_t index = 0;
        PoolWindowKind kind = PoolWindowKind::outside;
        std::int64_t offset = 0;
        bool operator==(const WindowHit&) const = default;
    };

    // The first window of that address holding the port, and the port's offset in it.
    static std::optional<WindowHit> windowIndex(std::span<const PoolWindow> windows,
                                                std::string_view ip, std::int64_t port);

    struct PoolPlan {
        std::vector<PoolWindow> windows;
        std::vector<HostPort> candidates;
    };

    // Per public address one window from the samples taken just before and just after the pool
    // side's first probe round (or, failing those, its older samples), and the windows' ports
    // interleaved 16 at a time, without repeats, at most maxCandidates.
    static PoolPlan poolWindows(std::span<const HostPort> before, std::span<const HostPort> after,
                                std::span<const HostPort> older, std::int64_t maxCandidates);
};

}  // namespace kx
