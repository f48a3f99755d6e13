// The monitor on a real netlink socket, in a namespace the test builds with two links: kxd0
// (10.78.0.1, the primary: the first by name) and, later, kxd1, each a veth whose other end
// (kxp0, kxp1, no address) stays in the namespace too. Needs root.

#include "platform/LinuxNetworkChangeSource.hpp"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "net/LinuxNetworkInterfaceSource.hpp"
#include "net/NetworkPathMonitor.hpp"
#include "net/tests/TestNetworkNamespace.hpp"

namespace kx {
namespace {

// The source, the interface reader and the monitor, made on a thread inside the namespace: the
// monitor's thread starts there and stays in it.
struct MonitorInNamespace {
    LinuxNetworkChangeSource source;
    LinuxNetworkInterfaceSource interfaces;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> changes;
    std::unique_ptr<NetworkPathMonitor> monitor;

    MonitorInNamespace() {
        NetworkPathMonitor::Options options;
        options.settle = std::chrono::milliseconds(50);
        options.routeProbeTargets = {"10.78.255.254"};  // nothing routes there but kxd0's subnet
        monitor = std::make_unique<NetworkPathMonitor>(
            source, interfaces,
            [this](const NetworkPathChange& change) {
                std::lock_guard lock(mutex);
                changes.push_back(change.signature);
                arrived.notify_all();
            },
            options);
    }
    ~MonitorInNamespace() { monitor.reset(); }

    std::vector<std::string> waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return changes.size() >= count; });
        return changes;
    }
    // Waits until the monitor has judged one more burst than `before`.
    bool judged(int before) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (monitor->snapshots() <= before)
            if (std::chrono::steady_clock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
};

// Whether the link, in the calling thread's namespace, has its carrier within a few seconds: a
// veth's carrier comes up a moment after both ends are set up, and a snapshot taken before
// that finds no primary interface.
bool waitForCarrier(const std::string& name) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool running = false;
    while (!running && std::chrono::steady_clock::now() < until) {
        running = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    return running;
}

class LinuxNetworkChangeSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!machine.ok()) GTEST_SKIP() << "network namespaces need root";
        ASSERT_TRUE(addLink("kxd0", "kxp0", "10.78.0.1/16"));
        ASSERT_TRUE(machine.run([] { return waitForCarrier("kxd0"); }));
        watcher = machine.run([] { return std::make_unique<MonitorInNamespace>(); });
    }
    void TearDown() override { watcher.reset(); }

    bool addLink(const std::string& name, const std::string& peer, const std::string& cidr) {
        return machine.ip({"link", "add", name, "type", "veth", "peer", "name", peer}) &&
               machine.ip({"addr", "add", cidr, "dev", name}) &&
               machine.ip({"link", "set", peer, "up"}) && machine.ip({"link", "set", name, "up"});
    }

    test::TestNetworkNamespace machine{"mon"};
    std::unique_ptr<MonitorInNamespace> watcher;
};

TEST_F(LinuxNetworkChangeSourceTest, ReportsPrimaryChangesAndNotTheNoise) {
    ASSERT_EQ(watcher->monitor->signature(), "false|kxd0|10.78.0.1");

    // Another link with an address, and an IPv6 address on the primary: judged, not reported.
    int before = watcher->monitor->snapshots();
    ASSERT_TRUE(addLink("kxd1", "kxp1", "10.79.0.1/24"));
    ASSERT_TRUE(machine.ip({"addr", "add", "2001:db8:78::1/64", "dev", "kxd0", "nodad"}));
    ASSERT_TRUE(watcher->judged(before));
    before = watcher->monitor->snapshots();
    // The same address's lifetimes renewed: the kernel notifies RTM_NEWADDR again.
    ASSERT_TRUE(machine.ip({"addr", "change", "10.78.0.1/16", "dev", "kxd0", "valid_lft", "3600",
                            "preferred_lft", "3600"}));
    ASSERT_TRUE(watcher->judged(before));
    EXPECT_EQ(watcher->monitor->reports(), 0);

    // The primary's address replaced (by one of another subnet: deleting a subnet's first
    // address takes its secondaries along).
    ASSERT_TRUE(machine.ip({"addr", "add", "10.80.0.2/24", "dev", "kxd0"}));
    ASSERT_TRUE(machine.ip({"addr", "del", "10.78.0.1/16", "dev", "kxd0"}));
    EXPECT_EQ(watcher->waitFor(1), std::vector<std::string>{"false|kxd0|10.80.0.2"});

    // The primary link down: no route message comes, the link message is enough.
    ASSERT_TRUE(machine.ip({"link", "set", "kxd0", "down"}));
    EXPECT_EQ(watcher->waitFor(2),
              (std::vector<std::string>{"false|kxd0|10.80.0.2", "false|kxd1|10.79.0.1"}));
    EXPECT_EQ(watcher->monitor->reports(), 2);
}

}  // namespace
}  // namespace kx
