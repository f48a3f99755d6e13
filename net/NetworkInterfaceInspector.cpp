#include "net/NetworkInterfaceInspector.hpp"

#include <net/if_arp.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "net/LinuxNetworkInterfaceSource.hpp"

namespace kx {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool isLinkLocalIPv4(std::string_view address) {
    return startsWith(address, "169.254.");
}

bool isTunnelLinkKind(std::string_view kind) {
    static constexpr std::string_view kinds[] = {"tun",    "wireguard", "ipip",  "gre",    "gretap",
                                                 "ip6gre", "ip6gretap", "sit",   "ip6tnl", "vti",
                                                 "vti6",   "xfrm",      "ipvtap"};
    return std::find(std::begin(kinds), std::end(kinds), kind) != std::end(kinds);
}

bool isTunnelHardware(std::uint16_t type) {
    switch (type) {
        case ARPHRD_NONE:
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
        case ARPHRD_IPGRE:
            return true;
        default:
            return false;
    }
}

}  // namespace

NetworkInterfaceInspector::NetworkInterfaceInspector(const NetworkInterfaceSource& source,
                                                     std::vector<std::string> routeProbeTargets)
    : source_(source), routeProbeTargets_(std::move(routeProbeTargets)) {}

LinkClass NetworkInterfaceInspector::linkClass(const LinkFacts& facts) {
    // Modems are often raw-IP links without a hardware type, so the device type comes first.
    if (facts.deviceType == "wwan") return LinkClass::cellular;
    if (facts.deviceType == "wlan" || facts.isWireless) return LinkClass::wifi;
    if (facts.hardwareType == ARPHRD_PPP) return LinkClass::pointToPoint;
    if (isTunnelLinkKind(facts.linkKind) || isTunnelHardware(facts.hardwareType))
        return LinkClass::tunnel;
    if (facts.hardwareType == ARPHRD_ETHER && facts.linkKind.empty() && facts.hasParentDevice)
        return LinkClass::wired;
    return LinkClass::virtualLink;
}

InterfaceKind NetworkInterfaceInspector::interfaceKind(LinkClass linkClass) {
    switch (linkClass) {
        case LinkClass::wifi:
            return InterfaceKind::wifi;
        case LinkClass::cellular:
            return InterfaceKind::cellular;
        case LinkClass::wired:
            return InterfaceKind::wired;
        default:
            return InterfaceKind::other;
    }
}

bool NetworkInterfaceInspector::isGlobalIPv6(std::string_view address) {
    std::string text(address);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (text == "::1" || text == "::") return false;
    for (std::string_view prefix : {"fe80:", "fe9", "fea", "feb", "fc", "fd", "ff"}) {
        if (startsWith(text, prefix)) return false;
    }
    return !text.empty() && (text[0] == '2' || text[0] == '3');
}

bool NetworkInterfaceInspector::isUsableOutboundIPv4(std::string_view address) {
    return !address.empty() && address != "0.0.0.0" && !startsWith(address, "127.") &&
           !startsWith(address, "198.18.") && !startsWith(address, "198.19.");
}

std::optional<std::string> NetworkInterfaceInspector::primaryOutboundIPv4() const {
    for (const auto& target : routeProbeTargets_) {
        auto local = source_.localIPv4Towards(target);
        if (local && isUsableOutboundIPv4(*local)) return local;
    }
    return std::nullopt;
}

NetworkEnvironmentSnapshot NetworkInterfaceInspector::snapshot() const {
    NetworkEnvironmentSnapshot result;
    const auto entries = source_.interfaceAddresses();
    if (!entries || entries->empty()) return result;
    const auto links = source_.links();
    auto classOf = [&](const std::string& name) {
        auto it = links.find(name);
        return it == links.end() ? LinkClass::virtualLink : linkClass(it->second);
    };

    std::map<std::string, std::vector<std::string>> ipv4, ipv6;
    std::map<std::string, bool> upAndRunning;
    bool vpn = false;
    for (const auto& entry : *entries) {
        if (!entry.up || !entry.running || entry.loopback || entry.family == AddressFamily::none)
            continue;
        upAndRunning[entry.name] = true;
        const LinkClass cls = classOf(entry.name);
        if (entry.family == AddressFamily::ipv6) {
            if (cls != LinkClass::tunnel && isGlobalIPv6(entry.address))
                ipv6[entry.name].push_back(entry.address);
        } else if (entry.family == AddressFamily::ipv4) {
            if (cls == LinkClass::tunnel || cls == LinkClass::pointToPoint) {
                // A tunnel is never listed through its IPv4 address; it only marks a VPN.
                if (!isLinkLocalIPv4(entry.address)) vpn = true;
            } else if (!isLinkLocalIPv4(entry.address)) {
                ipv4[entry.name].push_back(entry.address);
            }
        }
    }

    std::vector<std::string> names;
    for (const auto& [name, _] : ipv4) names.push_back(name);
    for (const auto& [name, _] : ipv6) names.push_back(name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Virtual links (container and VM bridges, veth pairs, VLANs) carry only this machine's own
    // networks: they are listed only when nothing else can carry a session, as inside a
    // container, so that none of them can become the primary beside a real interface.
    const bool anyRealLink = std::any_of(names.begin(), names.end(), [&](const auto& name) {
        return classOf(name) != LinkClass::virtualLink;
    });
    if (anyRealLink)
        std::erase_if(names,
                      [&](const auto& name) { return classOf(name) == LinkClass::virtualLink; });
    for (const auto& name : names) {
        LocalInterfaceSnapshot item;
        item.name = name;
        item.kind = interfaceKind(classOf(name));
        if (auto it = ipv4.find(name); it != ipv4.end()) item.ipv4Addresses = it->second;
        if (auto it = ipv6.find(name); it != ipv6.end()) item.globalIPv6Addresses = it->second;
        item.isUpAndRunning = upAndRunning[name];
        result.interfaces.push_back(std::move(item));
    }
    result.vpnOrTunActive = vpn;

    auto first = [&](const std::function<bool(const LocalInterfaceSnapshot&)>& matches)
        -> const LocalInterfaceSnapshot* {
        auto it = std::find_if(result.interfaces.begin(), result.interfaces.end(), matches);
        return it == result.interfaces.end() ? nullptr : &*it;
    };
    auto hasIPv4 = [](const LocalInterfaceSnapshot& i) { return !i.ipv4Addresses.empty(); };
    const LocalInterfaceSnapshot* primary = nullptr;
    // Through a VPN the default route says nothing about the physical interface.
    if (!vpn) {
        if (auto outbound = primaryOutboundIPv4()) {
            primary = first([&](const LocalInterfaceSnapshot& i) {
                return std::find(i.ipv4Addresses.begin(), i.ipv4Addresses.end(), *outbound) !=
                       i.ipv4Addresses.end();
            });
        }
    }
    if (!primary)
        primary = first([&](const auto& i) { return i.kind == InterfaceKind::wifi && hasIPv4(i); });
    if (!primary) {
        primary = first([&](const auto& i) {
            return (i.kind == InterfaceKind::wifi || i.kind == InterfaceKind::wired) && hasIPv4(i);
        });
    }
    if (!primary) {
        primary =
            first([&](const auto& i) { return i.kind == InterfaceKind::cellular && hasIPv4(i); });
    }
    if (!primary)
        primary =
            first([&](const auto& i) { return hasIPv4(i) || !i.globalIPv6Addresses.empty(); });
    if (primary) result.primaryInterface = *primary;
    return result;
}

NetworkEnvironmentSnapshot NetworkInterfaceInspector::systemSnapshot() {
    LinuxNetworkInterfaceSource source;
    return NetworkInterfaceInspector(source).snapshot();
}

}  // namespace kx
