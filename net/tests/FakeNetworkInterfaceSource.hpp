#pragma once
// An interface table for the inspector: address entries, link facts and route answers as a
// test states them.

#include <net/if_arp.h>

#include "net/NetworkInterfaceSource.hpp"

namespace kx::test {

class FakeNetworkInterfaceSource final : public NetworkInterfaceSource {
  public:
    std::optional<std::vector<InterfaceAddressEntry>> entries =
        std::vector<InterfaceAddressEntry>{};
    std::map<std::string, LinkFacts> linkFacts;
    std::map<std::string, std::string> routes;  // probe target -> local address
    mutable std::vector<std::string> probed;

    // An up-and-running entry with one address.
    FakeNetworkInterfaceSource& address(const std::string& name, const std::string& text) {
        const AddressFamily family =
            text.find(':') != std::string::npos ? AddressFamily::ipv6 : AddressFamily::ipv4;
        entries->push_back({name, true, true, false, family, text});
        return *this;
    }
    FakeNetworkInterfaceSource& link(const std::string& name, LinkFacts facts) {
        linkFacts[name] = std::move(facts);
        return *this;
    }

    std::optional<std::vector<InterfaceAddressEntry>> interfaceAddresses() const override {
        return entries;
    }
    std::map<std::string, LinkFacts> links() const override { return linkFacts; }
    std::optional<std::string> localIPv4Towards(const std::string& destination) const override {
        probed.push_back(destination);
        auto it = routes.find(destination);
        if (it == routes.end()) return std::nullopt;
        return it->second;
    }
};

// Facts of typical links.
inline LinkFacts wifiLink() {
    return {"", ARPHRD_ETHER, true, "wlan", true};
}
inline LinkFacts wiredLink() {
    return {"", ARPHRD_ETHER, true, "", false};
}
inline LinkFacts modemLink() {
    return {"", ARPHRD_NONE, true, "wwan", false};
}
inline LinkFacts tunLink() {
    return {"tun", ARPHRD_NONE, false, "", false};
}
inline LinkFacts wireguardLink() {
    return {"wireguard", ARPHRD_NONE, false, "", false};
}
inline LinkFacts pppLink() {
    return {"", ARPHRD_PPP, false, "", false};
}
inline LinkFacts vethLink() {
    return {"veth", ARPHRD_ETHER, false, "", false};
}
inline LinkFacts bridgeLink() {
    return {"bridge", ARPHRD_ETHER, false, "bridge", false};
}

}  // namespace kx::test
