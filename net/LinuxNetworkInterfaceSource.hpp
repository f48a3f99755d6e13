#pragma once
// The interface inspector's view of a Linux machine: getifaddrs for the addresses, an
// RTM_GETLINK dump for link kinds and hardware types, sysfs for DEVTYPE and wireless links,
// and a connected (never used) UDP socket for the route probe.
//
// sysfs shows the network namespace it was mounted in; a thread that has entered another
// namespace still reads the mounting one's links there, so only the netlink facts follow it.

#include <string>

#include "net/NetworkInterfaceSource.hpp"

namespace kx {

class LinuxNetworkInterfaceSource final : public NetworkInterfaceSource {
  public:
    explicit LinuxNetworkInterfaceSource(std::string sysfsNetRoot = "/sys/class/net");

    std::optional<std::vector<InterfaceAddressEntry>> interfaceAddresses() const override;
    std::map<std::string, LinkFacts> links() const override;
    std::optional<std::string> localIPv4Towards(const std::string& destination) const override;

  private:
    void addSysfsFacts(const std::string& name, LinkFacts& facts) const;

    std::string sysfsNetRoot_;
};

}  // namespace kx
