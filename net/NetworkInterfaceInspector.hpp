#pragma once
// Which interfaces of this machine can carry a session, with which addresses, whether a VPN or
// tunnel is up, and which interface is the primary one. Stateless: every snapshot asks the
// system afresh and makes at most two short-lived sockets for the route probe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/NetworkEnvironmentSnapshot.hpp"
#include "net/NetworkInterfaceSource.hpp"

namespace kx {

// What a link is, as far as choosing session interfaces goes.
enum class LinkClass {
    wifi,
    cellular,
    wired,
    tunnel,        // VPN and IP tunnels: IPv4 marks a VPN, nothing is listed
    pointToPoint,  // PPP: IPv4 marks a VPN, global IPv6 is still listed
    virtualLink,   // veth, bridges, VLANs and the like: listed as `other`, and only when no
                   // link of another class is usable
};

class NetworkInterfaceInspector {
  public:
    // Two public resolvers; the probe only connects a UDP socket towards them.
    static std::vector<std::string> defaultRouteProbeTargets() { return {"1.1.1.1", "8.8.8.8"}; }

    explicit NetworkInterfaceInspector(
        const NetworkInterfaceSource& source,
        std::vector<std::string> routeProbeTargets = defaultRouteProbeTargets());

    // Never fails: an unreadable interface list gives the empty snapshot.
    NetworkEnvironmentSnapshot snapshot() const;
    // The local IPv4 address the default route uses, if one is usable.
    std::optional<std::string> primaryOutboundIPv4() const;

    // A snapshot of this machine's own interfaces.
    static NetworkEnvironmentSnapshot systemSnapshot();

    static LinkClass linkClass(const LinkFacts& facts);
    static InterfaceKind interfaceKind(LinkClass linkClass);
    static InterfaceKind interfaceKind(const LinkFacts& facts) {
        return interfaceKind(linkClass(facts));
    }
    // Global unicast (2000::/3) and not loopback, unspecified, link-local, unique-local or
    // multicast.
    static bool isGlobalIPv6(std::string_view address);
    // A route probe answer worth trusting: not empty, unspecified, loopback or 198.18.0.0/15.
    static bool isUsableOutboundIPv4(std::string_view address);

  private:
    const NetworkInterfaceSource& source_;
    std::vector<std::string> routeProbeTargets_;
};

}  // namespace kx
