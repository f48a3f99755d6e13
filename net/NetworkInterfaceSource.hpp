#pragma once
// What the interface inspector asks of the operating system, kept narrow so the
// classification and the primary-interface rules can be checked on tables.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kx {

enum class AddressFamily { none, ipv4, ipv6, other };

// One entry of the system's interface address list.
struct InterfaceAddressEntry {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    AddressFamily family = AddressFamily::none;  // none: the entry carries no address
    std::string address;                         // numeric text for ipv4 and ipv6
};

// What the system says about one link, for telling Wi-Fi, cellular, wired, tunnel and
// virtual links apart by what they are rather than by their names.
struct LinkFacts {
    std::string linkKind;            // the driver's link kind ("veth", "tun", "wireguard", ...)
    std::uint16_t hardwareType = 0;  // ARPHRD_*
    bool hasParentDevice = false;    // backed by a bus device (a real NIC or modem)
    std::string deviceType;          // DEVTYPE ("wlan", "wwan", ...)
    bool isWireless = false;         // has wireless extensions or an 802.11 PHY

    bool operator==(const LinkFacts&) const = default;
};

class NetworkInterfaceSource {
  public:
    virtual ~NetworkInterfaceSource() = default;
    // Nullopt when the list cannot be read.
    virtual std::optional<std::vector<InterfaceAddressEntry>> interfaceAddresses() const = 0;
    // Facts by link name; links the system does not describe are absent.
    virtual std::map<std::string, LinkFacts> links() const = 0;
    // The local IPv4 address the routing table picks towards destination (port 53), without
    // sending anything; nullopt when there is no route or the lookup fails.
    virtual std::optional<std::string> localIPv4Towards(const std::string& destination) const = 0;
};

}  // namespace kx
