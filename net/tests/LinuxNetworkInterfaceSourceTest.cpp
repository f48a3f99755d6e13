// The inspector on real links, in namespaces the test builds: kxa1 (10.77.1.1, 2001:db8:1::1)
// and kxa2 (10.77.2.1) are veths to a peer namespace; a tun device appears where a test needs a
// VPN.

#include "net/LinuxNetworkInterfaceSource.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "net/NetworkInterfaceInspector.hpp"
#include "net/tests/TestNetworkNamespace.hpp"
#include "testsupport/TestProcess.hpp"

namespace kx {
namespace {

// Each test builds both namespaces afresh, so routes, links and addresses changed by one test
// don't reach the next. Whatever is to be seen from the test network has to run through
// machine.run.
class LinuxNetworkInterfaceSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, with tunFd at
        // -1.
        if (!machine.ok() || !peer.ok()) GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(machine.addVeth("kxa1", "10.77.1.1/24", peer, "kxb1"));
        ASSERT_TRUE(machine.addVeth("kxa2", "10.77.2.1/24", peer, "kxb2"));
        // Without nodad the address would first be tentative while the kernel looks for
        // duplicates, and a snapshot taken at once could miss it.
        ASSERT_TRUE(machine.ip({"addr", "add", "2001:db8:1::1/64", "dev", "kxa1", "nodad"}));
    }
    void TearDown() override {
        if (tunFd >= 0) close(tunFd);
    }

    NetworkEnvironmentSnapshot snapshot() {
        return machine.run([] { return NetworkInterfaceInspector::systemSnapshot(); });
    }

    // A tun link is running only while someone holds it open: the test does.
    void addTunnel(const std::string& address) {
        // A tun link belongs to the namespace it is created in, so the device is opened and named
        // inside machine. The descriptor comes out to tunFd, because closing it removes the link.
        tunFd = machine.run([] {
            int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
            ifreq request{};
            request.ifr_flags = IFF_TUN | IFF_NO_PI;
            // The request is zeroed and at most IFNAMSIZ - 1 characters are copied, so the name
            // stays terminated.
            std::strncpy(request.ifr_name, "kxtun0", IFNAMSIZ - 1);
            if (fd >= 0 && ioctl(fd, TUNSETIFF, &request) != 0) {
                close(fd);
                fd = -1;
            }
            return fd;
        });
        ASSERT_GE(tunFd, 0) << "no tun device";
        ASSERT_TRUE(machine.ip({"addr", "add", address, "dev", "kxtun0"}));
        ASSERT_TRUE(machine.ip({"link", "set", "kxtun0", "up"}));
    }

    test::TestNetworkNamespace machine{"m"};
    test::TestNetworkNamespace peer{"q"};
    int tunFd = -1;
};

TEST_F(LinuxNetworkInterfaceSourceTest, ListsTheLinksAndFollowsTheDefaultRoute) {
    ASSERT_TRUE(machine.ip({"route", "add", "default", "via", "10.77.2.2", "dev", "kxa2"}));
    const auto withRoute = snapshot();
    // The list leaves out lo, and kxa2 expects no IPv6 address even if the kernel gave it a
    // link-local one: only global addresses count.
    const std::vector<LocalInterfaceSnapshot> expected{
        {"kxa1", InterfaceKind::other, {"10.77.1.1"}, {"2001:db8:1::1"}, true},
        {"kxa2", InterfaceKind::other, {"10.77.2.1"}, {}, true},
    };
    EXPECT_EQ(withRoute.interfaces, expected);
    EXPECT_FALSE(withRoute.vpnOrTunActive);
    ASSERT_TRUE(withRoute.primaryInterface);
    EXPECT_EQ(withRoute.primaryInterface->name, "kxa2");

    ASSERT_TRUE(machine.ip({"route", "del", "default"}));
    const auto withoutRoute = snapshot();
    EXPECT_EQ(withoutRoute.interfaces, expected);
    ASSERT_TRUE(withoutRoute.primaryInterface);
    // With no default route to follow, the choice falls to kxa1, the first in the list.
    EXPECT_EQ(withoutRoute.primaryInterface->name, "kxa1");

    // A link that is down drops out although it keeps its IPv4 address.
    ASSERT_TRUE(machine.ip({"link", "set", "kxa1", "down"}));
    const auto peerDown = snapshot();
    ASSERT_EQ(peerDown.interfaces.size(), 1u);
    EXPECT_EQ(peerDown.interfaces[0].name, "kxa2");
}

TEST_F(LinuxNetworkInterfaceSourceTest, ATunnelMarksAVpnAndTheRouteIsNotTrusted) {
    ASSERT_TRUE(machine.ip({"route", "add", "default", "via", "10.77.2.2", "dev", "kxa2"}));
    addTunnel("10.8.0.2/24");
    // These are the raw links, before the inspector filters them: lo and kxtun0 appear here but
    // not in the snapshot below.
    const auto links = machine.run([] { return LinuxNetworkInterfaceSource().links(); });
    ASSERT_TRUE(links.count("kxtun0"));
    EXPECT_EQ(links.at("kxtun0").linkKind, "tun");
    // A tun device carries bare IP packets with no link-layer header, hence no hardware type; a
    // veth counts as Ethernet.
    EXPECT_EQ(links.at("kxtun0").hardwareType, ARPHRD_NONE);
    ASSERT_TRUE(links.count("kxa1"));
    EXPECT_EQ(links.at("kxa1").linkKind, "veth");
    EXPECT_EQ(links.at("kxa1").hardwareType, ARPHRD_ETHER);
    EXPECT_EQ(links.at("lo").hardwareType, ARPHRD_LOOPBACK);

    const auto result = snapshot();
    EXPECT_TRUE(result.vpnOrTunActive);
    ASSERT_EQ(result.interfaces.size(), 2u);
    EXPECT_EQ(result.interfaces[0].name, "kxa1");
    EXPECT_EQ(result.interfaces[1].name, "kxa2");
    ASSERT_TRUE(result.primaryInterface);
    // The default route still leaves by kxa2, yet the primary is kxa1, as in the case without a
    // route: an active tunnel sets the route's answer aside.
    EXPECT_EQ(result.primaryInterface->name, "kxa1");
}

TEST_F(LinuxNetworkInterfaceSourceTest, RouteProbeSendsNothingAndLeavesNoDescriptor) {
    ASSERT_TRUE(machine.ip({"route", "add", "default", "via", "10.77.2.2", "dev", "kxa2"}));
    LinuxNetworkInterfaceSource source;
    // Counted after the source is built, so the comparison covers only what the probes and the
    // snapshot open.
    const std::size_t before = test::openDescriptorCount();
    EXPECT_EQ(machine.run([&] { return source.localIPv4Towards("192.0.2.1"); }), "10.77.2.1");
    EXPECT_EQ(machine.run([&] { return source.localIPv4Towards("not an address"); }), std::nullopt);
    snapshot();
    EXPECT_EQ(test::openDescriptorCount(), before);
    ASSERT_TRUE(machine.ip({"route", "del", "default"}));
    EXPECT_EQ(machine.run([&] { return source.localIPv4Towards("192.0.2.1"); }), std::nullopt);
}

// This runs outside the fixture, on whatever links the host has and without root, so it checks
// only what must hold on any machine. An empty list passes too.
TEST(LinuxNetworkInterfaceSource, ThisMachineNeverListsLoopback) {
    const auto result = NetworkInterfaceInspector::systemSnapshot();
    for (const auto& item : result.interfaces) {
        EXPECT_NE(item.name, "lo");
        EXPECT_FALSE(item.ipv4Addresses.empty() && item.globalIPv6Addresses.empty()) << item.name;
    }
}

}  // namespace
}  // namespace kx
