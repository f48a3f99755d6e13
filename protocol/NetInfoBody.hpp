#pragma once
// NetInfoBody: the body of the sealed "net.info" message, one side's network situation for one
// negotiation attempt, with the records nested in it. HostPort is also the plain address value
// of the network-path code.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/JSONCodec.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

// An IPv4 or IPv6 address in text form with a UDP port.
struct HostPort {
    std::string ip;
    std::uint16_t port = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("ip", &HostPort::ip), json::field("port", &HostPort::port)};
    }
    bool operator==(const HostPort&) const = default;
};

// The sender's primary network interface.
struct InterfaceInfo {
    InterfaceKind kind{};  // "other" when the inspection found no interface
    bool vpnActive = false;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("kind", &InterfaceInfo::kind),
                          json::field("vpnActive", &InterfaceInfo::vpnActive)};
    }
    bool operator==(const InterfaceInfo&) const = default;
};

// One observation of the sender's public mapping by a STUN target.
struct StunSample {
    std::string via;  // id of the STUN target that answered
    std::string ip;
    std::uint16_t port = 0;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("via", &StunSample::via), json::field("ip", &StunSample::ip),
                          json::field("port", &StunSample::port)};
    }
    bool operator==(const StunSample&) const = default;
};

// The sender's NAT classification and the samples it rests on.
struct NatMappingInfo {
    NatMappingKind kind{};
    std::vector<StunSample> samples;
    std::vector<std::string> egressIps;  // distinct mapped addresses, in order of first sample
    std::int64_t portSpread = 0;         // see portSpreadOf; above 4096 counts as wide

    // The length of the shortest arc of the port circle 1024...65535 that holds every distinct
    // mapped port of 1024 or above; 0 with fewer than two such ports. Both sides compute the
    // spread of their own samples and the planner reads both, so they must agree.
    static std::int64_t portSpreadOf(const std::vector<StunSample>& samples);

    static constexpr auto jsonFields() {
        using M = NatMappingInfo;
        return std::tuple{json::field("kind", &M::kind), json::field("samples", &M::samples),
                          json::field("egressIps", &M::egressIps),
                          json::field("portSpread", &M::portSpread)};
    }
    bool operator==(const NatMappingInfo&) const = default;
};

// Body of "net.info".
struct NetInfoBody {
    std::int64_t attempt = 0;  // 1 for the first of a session, one more per new attempt
    InterfaceInfo iface;
    std::vector<HostPort> lan;   // local IPv4 candidates with the local-probe port
    std::vector<HostPort> ipv6;  // global IPv6 candidates
    NatMappingInfo mapping;
    std::optional<HostPort> primary;  // first mapped address, else first "lan"; absent if neither

    static constexpr auto jsonFields() {
        using M = NetInfoBody;
        return std::tuple{json::field("attempt", &M::attempt), json::field("iface", &M::iface),
                          json::field("lan", &M::lan),         json::field("ipv6", &M::ipv6),
                          json::field("mapping", &M::mapping), json::field("primary", &M::primary)};
    }
    bool operator==(const NetInfoBody&) const = default;
};

}  // namespace kx

template <>
struct std::hash<kx::HostPort> {
    std::size_t operator()(const kx::HostPort& h) const noexcept {
        return std::hash<std::string>{}(h.ip) * 31 + h.port;
    }
};
