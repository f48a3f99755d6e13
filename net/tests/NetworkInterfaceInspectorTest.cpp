#include "net/NetworkInterfaceInspector.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "net/tests/FakeNetworkInterfaceSource.hpp"

namespace kx {
namespace {

using test::FakeNetworkInterfaceSource;
using Strings = std::vector<std::string>;

LocalInterfaceSnapshot listed(std::string name, InterfaceKind kind, Strings ipv4,
                              Strings ipv6 = {}) {
    return {std::move(name), kind, std::move(ipv4), std::move(ipv6), true};
}

const std::string kRouteTarget = "192.0.2.53";
const std::string kSecondTarget = "192.0.2.54";

struct SnapshotCase {
    const char* label;
    std::function<void(FakeNetworkInterfaceSource&)> machine;
    std::vector<LocalInterfaceSnapshot> interfaces;
    bool vpn;
    std::optional<std::string> primary;
};

class NetworkInterfaceInspectorSnapshot : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(NetworkInterfaceInspectorSnapshot, ListsClassifiesAndChoosesThePrimary) {
    const SnapshotCase& c = GetParam();
    FakeNetworkInterfaceSource source;
    c.machine(source);
    const auto snapshot =
        NetworkInterfaceInspector(source, {kRouteTarget, kSecondTarget}).snapshot();

    EXPECT_EQ(snapshot.interfaces, c.interfaces);
    EXPECT_EQ(snapshot.vpnOrTunActive, c.vpn);
    ASSERT_EQ(snapshot.primaryInterface.has_value(), c.primary.has_value());
    if (c.primary) {
        EXPECT_EQ(snapshot.primaryInterface->name, *c.primary);
        // The primary is a copy of its listed entry.
        auto it = std::find_if(snapshot.interfaces.begin(), snapshot.interfaces.end(),
                               [&](const auto& i) { return i.name == *c.primary; });
        ASSERT_NE(it, snapshot.interfaces.end());
        EXPECT_EQ(*snapshot.primaryInterface, *it);
    }
    // While a VPN is up the route is not asked at all.
    if (c.vpn) EXPECT_TRUE(source.probed.empty());
}

const SnapshotCase kSnapshotCases[] = {
    {"only loopback",
     [](auto& s) {
         s.entries->push_back({"lo", true, true, true, AddressFamily::ipv4, "127.0.0.1"});
         s.entries->push_back({"lo", true, true, true, AddressFamily::ipv6, "::1"});
     },
     {},
     false,
     std::nullopt},
    {"wifi keeps usable IPv4 and only global IPv6",
     [](auto& s) {
         s.link("wlan0", test::wifiLink())
             .address("wlan0", "192.168.1.5")
             .address("wlan0", "fe80::1")
             .address("wlan0", "2001:db8::5");
     },
     {listed("wlan0", InterfaceKind::wifi, {"192.168.1.5"}, {"2001:db8::5"})},
     false,
     "wlan0"},
    {"only link-local addresses are not listed",
     [](auto& s) {
         s.link("wlan0", test::wifiLink())
             .address("wlan0", "169.254.10.10")
             .address("wlan0", "fe80::1")
             .address("wlan0", "FE80::abcd");
     },
     {},
     false,
     std::nullopt},
    {"a tunnel with an address marks a VPN and is not listed",
     [](auto& s) {
         s.link("tun3", test::tunLink())
             .address("tun3", "10.8.0.2")
             .address("tun3", "2001:db8:8::2")
             .link("eth0", test::wiredLink())
             .address("eth0", "10.0.0.7");
         s.routes[kRouteTarget] = "10.8.0.2";
     },
     {listed("eth0", InterfaceKind::wired, {"10.0.0.7"})},
     true,
     "eth0"},
    {"a tunnel with only a link-local address is no VPN",
     [](auto& s) { s.link("wg0", test::wireguardLink()).address("wg0", "169.254.1.1"); },
     {},
     false,
     std::nullopt},
    {"route through wired beats wifi",
     [](auto& s) {
         s.link("eth5", test::wiredLink())
             .address("eth5", "10.0.0.7")
             .link("wlan0", test::wifiLink())
             .address("wlan0", "192.168.1.5");
         s.routes[kRouteTarget] = "10.0.0.7";
     },
     {listed("eth5", InterfaceKind::wired, {"10.0.0.7"}),
      listed("wlan0", InterfaceKind::wifi, {"192.168.1.5"})},
     false,
     "eth5"},
    {"without a route wifi comes first",
     [](auto& s) {
         s.link("eth5", test::wiredLink())
             .address("eth5", "10.0.0.7")
             .link("wlan0", test::wifiLink())
             .address("wlan0", "192.168.1.5");
     },
     {listed("eth5", InterfaceKind::wired, {"10.0.0.7"}),
      listed("wlan0", InterfaceKind::wifi, {"192.168.1.5"})},
     false,
     "wlan0"},
    {"unusable route answers fall through to the second target",
     [](auto& s) {
         s.link("eth0", test::wiredLink())
             .address("eth0", "10.0.0.7")
             .link("wlan0", test::wifiLink())
             .address("wlan0", "192.168.1.5");
         s.routes[kRouteTarget] = "198.18.0.1";
         s.routes[kSecondTarget] = "10.0.0.7";
     },
     {listed("eth0", InterfaceKind::wired, {"10.0.0.7"}),
      listed("wlan0", InterfaceKind::wifi, {"192.168.1.5"})},
     false,
     "eth0"},
    {"a route to an unlisted address drops only the first rule",
     [](auto& s) {
         s.link("eth0", test::wiredLink()).address("eth0", "10.0.0.7");
         s.link("veth0", test::vethLink()).address("veth0", "172.17.0.2");
         s.routes[kRouteTarget] = "100.64.0.9";
     },
     {listed("eth0", InterfaceKind::wired, {"10.0.0.7"})},
     false,
     "eth0"},
    {"only a modem",
     [](auto& s) {
         s.link("wwan0", test::modemLink())
             .address("wwan0", "100.70.1.2")
             .address("wwan0", "2a00:1::7");
     },
     {listed("wwan0", InterfaceKind::cellular, {"100.70.1.2"}, {"2a00:1::7"})},
     false,
     "wwan0"},
    {"virtual links are not listed beside a real one",
     [](auto& s) {
         s.link("veth0", test::vethLink()).address("veth0", "172.17.0.2");
         s.link("wwan0", test::modemLink()).address("wwan0", "2a00:1::7");
     },
     {listed("wwan0", InterfaceKind::cellular, {}, {"2a00:1::7"})},
     false,
     "wwan0"},
    {"a bridge and a veth beside wired and wireless, with a VPN up",
     [](auto& s) {
         s.link("br-lab", test::bridgeLink()).address("br-lab", "192.168.2.1");
         s.link("docker0", test::bridgeLink()).address("docker0", "172.17.0.1");
         s.link("veth7", test::vethLink()).address("veth7", "10.99.0.1");
         s.link("eth0", test::wiredLink()).address("eth0", "2001:db8::9");
         s.link("wlan0", test::wifiLink()).address("wlan0", "2001:db8:1::5");
         s.link("tun0", test::tunLink()).address("tun0", "10.8.0.2");
     },
     {listed("eth0", InterfaceKind::wired, {}, {"2001:db8::9"}),
      listed("wlan0", InterfaceKind::wifi, {}, {"2001:db8:1::5"})},
     true,
     "eth0"},
    {"a route through a bridge beside wired and wireless",
     [](auto& s) {
         s.link("br0", test::bridgeLink()).address("br0", "192.168.2.1");
         s.link("veth7", test::vethLink()).address("veth7", "10.99.0.1");
         s.link("eth0", test::wiredLink()).address("eth0", "10.0.0.7");
         s.link("wlan0", test::wifiLink()).address("wlan0", "192.168.1.5");
         s.routes[kRouteTarget] = "192.168.2.1";
     },
     {listed("eth0", InterfaceKind::wired, {"10.0.0.7"}),
      listed("wlan0", InterfaceKind::wifi, {"192.168.1.5"})},
     false,
     "wlan0"},
    {"only a global IPv6 address",
     [](auto& s) { s.link("eth0", test::wiredLink()).address("eth0", "2001:db8::9"); },
     {listed("eth0", InterfaceKind::wired, {}, {"2001:db8::9"})},
     false,
     "eth0"},
    {"PPP marks a VPN and stays listed through IPv6",
     [](auto& s) {
         s.link("ppp0", test::pppLink())
             .address("ppp0", "2001:db8:77::1")
             .address("ppp0", "10.64.0.5");
     },
     {listed("ppp0", InterfaceKind::other, {}, {"2001:db8:77::1"})},
     true,
     "ppp0"},
    {"with nothing else, virtual links and links the system does not describe are listed",
     [](auto& s) {
         s.link("br0", test::bridgeLink()).address("br0", "192.168.2.1");
         s.address("mystery0", "10.1.1.1");
     },
     {listed("br0", InterfaceKind::other, {"192.168.2.1"}),
      listed("mystery0", InterfaceKind::other, {"10.1.1.1"})},
     false,
     "br0"},
    {"down, not running, loopback-flagged and address-less entries are skipped",
     [](auto& s) {
         s.link("eth0", test::wiredLink()).link("eth1", test::wiredLink());
         s.entries->push_back({"eth0", false, true, false, AddressFamily::ipv4, "10.0.0.1"});
         s.entries->push_back({"eth1", true, false, false, AddressFamily::ipv4, "10.0.1.1"});
         s.entries->push_back({"eth2", true, true, true, AddressFamily::ipv4, "10.0.2.1"});
         s.entries->push_back({"eth3", true, true, false, AddressFamily::none, ""});
         s.entries->push_back({"eth3", true, true, false, AddressFamily::other, ""});
     },
     {},
     false,
     std::nullopt},
    {"names sort character by character",
     [](auto& s) {
         for (const char* n : {"eth2", "eth10", "eth0", "eth1"})
             s.link(n, test::wiredLink()).address(n, std::string("10.0.0.") + (n + 3));
     },
     {listed("eth0", InterfaceKind::wired, {"10.0.0.0"}),
      listed("eth1", InterfaceKind::wired, {"10.0.0.1"}),
      listed("eth10", InterfaceKind::wired, {"10.0.0.10"}),
      listed("eth2", InterfaceKind::wired, {"10.0.0.2"})},
     false,
     "eth0"},
    {"addresses keep the system's order",
     [](auto& s) {
         s.link("eth0", test::wiredLink())
             .address("eth0", "10.0.0.9")
             .address("eth0", "2001:db8::2")
             .address("eth0", "10.0.0.3")
             .address("eth0", "2001:db8::1");
     },
     {listed("eth0", InterfaceKind::wired, {"10.0.0.9", "10.0.0.3"},
             {"2001:db8::2", "2001:db8::1"})},
     false,
     "eth0"},
    {"unreadable interface list", [](auto& s) { s.entries.reset(); }, {}, false, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Tables, NetworkInterfaceInspectorSnapshot,
                         ::testing::ValuesIn(kSnapshotCases));

TEST(NetworkInterfaceInspector, LinkFactsDecideTheClass) {
    struct Case {
        const char* label;
        LinkFacts facts;
        LinkClass expected;
    };
    const Case cases[] = {
        {"wlan device type", {"", ARPHRD_ETHER, true, "wlan", false}, LinkClass::wifi},
        {"wireless folder only", {"", ARPHRD_ETHER, true, "", true}, LinkClass::wifi},
        {"modem on a raw-IP link", {"", ARPHRD_NONE, true, "wwan", false}, LinkClass::cellular},
        {"ethernet with a bus device", test::wiredLink(), LinkClass::wired},
        {"ethernet without a device", {"", ARPHRD_ETHER, false, "", false}, LinkClass::virtualLink},
        {"tun", test::tunLink(), LinkClass::tunnel},
        {"tap is a tunnel too", {"tun", ARPHRD_ETHER, false, "", false}, LinkClass::tunnel},
        {"wireguard", test::wireguardLink(), LinkClass::tunnel},
        {"gre", {"gre", ARPHRD_IPGRE, false, "", false}, LinkClass::tunnel},
        {"sit by hardware type", {"", ARPHRD_SIT, false, "", false}, LinkClass::tunnel},
        {"ppp", test::pppLink(), LinkClass::pointToPoint},
        {"veth", test::vethLink(), LinkClass::virtualLink},
        {"bridge", test::bridgeLink(), LinkClass::virtualLink},
        {"vlan on a NIC", {"vlan", ARPHRD_ETHER, false, "", false}, LinkClass::virtualLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(NetworkInterfaceInspector::linkClass(c.facts), c.expected);
    }
    EXPECT_EQ(NetworkInterfaceInspector::interfaceKind(test::wifiLink()), InterfaceKind::wifi);
    EXPECT_EQ(NetworkInterfaceInspector::interfaceKind(test::modemLink()), InterfaceKind::cellular);
    EXPECT_EQ(NetworkInterfaceInspector::interfaceKind(test::wiredLink()), InterfaceKind::wired);
    EXPECT_EQ(NetworkInterfaceInspector::interfaceKind(test::pppLink()), InterfaceKind::other);
}

TEST(NetworkInterfaceInspector, GlobalIPv6Filter) {
    for (const char* global : {"2001:DB8::1", "2001:db8::1", "3fff::1", "2a00:1::7"})
        EXPECT_TRUE(NetworkInterfaceInspector::isGlobalIPv6(global)) << global;
    for (const char* local : {"fd00::1", "fc00::1", "fe80::1", "fe9a::1", "FEAB::1", "febf::1",
                              "ff02::1", "::1", "::", "64:ff9b::1", "", "4000::1"})
        EXPECT_FALSE(NetworkInterfaceInspector::isGlobalIPv6(local)) << local;
}

TEST(NetworkInterfaceInspector, RouteProbeAnswersTheFirstUsableAddress) {
    for (const char* unusable : {"", "0.0.0.0", "127.0.0.1", "198.18.0.1", "198.19.255.2"})
        EXPECT_FALSE(NetworkInterfaceInspector::isUsableOutboundIPv4(unusable)) << unusable;
    EXPECT_TRUE(NetworkInterfaceInspector::isUsableOutboundIPv4("198.20.0.1"));

    FakeNetworkInterfaceSource source;
    NetworkInterfaceInspector inspector(source, {kRouteTarget, kSecondTarget});
    EXPECT_EQ(inspector.primaryOutboundIPv4(), std::nullopt);
    EXPECT_EQ(source.probed, (Strings{kRouteTarget, kSecondTarget}));

    source.probed.clear();
    source.routes[kRouteTarget] = "10.0.0.7";
    source.routes[kSecondTarget] = "10.0.0.8";
    EXPECT_EQ(inspector.primaryOutboundIPv4(), "10.0.0.7");
    EXPECT_EQ(source.probed, (Strings{kRouteTarget}));
}

}  // namespace
}  // namespace kx
