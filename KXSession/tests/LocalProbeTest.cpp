/*
 * Checks which address texts count as local, how an address list is shortened, and what the local
 * probe puts into its context. One probe runs in loopback mode and needs no interface data; the
 * other is fed a made-up interface snapshot, so the expected addresses do not depend on the
 * machine. Port numbers are not known beforehand and are read back from the opened sockets.
 */
#include <gtest/gtest.h>

#include "KXSession/SessionControllers/LocalProbeContext.hpp"
#include "KXSession/tests/PairingTestSupport.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx::test {
namespace {

TEST(LocalProbeTest, LocalAddressLiterals) {
    // For 10. the prefix alone decides, so even 10.anything passes. In the 172 range the text
    // needs exactly four parts and a numeric second part from 16 to 31, which rules out 172.16.1,
    // 172.16.0.1.5 and 172.1x.0.1.
    struct Row {
        const char* text;
        bool local;
    } rows[] = {{"127.0.0.1", true},     {"::1", true},           {"10.anything", true},
                {"192.168.4.2", true},   {"172.16.0.1", true},    {"172.31.255.255", true},
                {"172.15.0.1", false},   {"172.32.0.1", false},   {"172.16.1", false},
                {"172.16.0.1.5", false}, {"172.1x.0.1", false},   {"fe80::1", false},
                {"8.8.8.8", false},      {"relay.example", false}};
    for (const Row& row : rows) EXPECT_EQ(isLocalAddressLiteral(row.text), row.local) << row.text;
}

TEST(LocalProbeTest, RedactedAddressList) {
    EXPECT_EQ(redactedAddressList({}), "-");
    // Only the first part of each address survives, and an empty list becomes a dash so the output
    // is never blank.
    EXPECT_EQ(redactedAddressList({"203.0.113.9", "198.51.100.2"}), "203.x,198.x");
}

TEST(LocalProbeTest, LoopbackProbeHasOneSocketAndSendsNothing) {
    ManualExecutor executor;
    auto context = runToEnd(executor, probeLocalNetwork(3, true, {}, {}, {}));
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->primarySocket);
    const std::uint16_t port = context->primarySocket->localPort();
    EXPECT_FALSE(context->lanSocket || context->ipv6Socket || context->interfaceName);
    EXPECT_EQ(context->netInfo.attempt, 3);
    EXPECT_EQ(context->netInfo.lan, (std::vector<HostPort>{{"127.0.0.1", port}}));
    EXPECT_EQ(context->netInfo.primary, (HostPort{"127.0.0.1", port}));
    EXPECT_EQ(context->netInfo.mapping.kind, NatMappingKind::easy);
    EXPECT_EQ(context->netInfo.mapping.egressIps, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(context->netInfo.iface.kind, InterfaceKind::wifi);
    EXPECT_EQ(localNetworkSignature(true, {}), "loopback");
    // A second owner keeps the socket object alive after the context is gone, so its closed state
    // can still be asked for.
    auto socket = context->primarySocket;
    context.reset();  // what was not handed on is closed
    EXPECT_TRUE(socket->isClosed());
}

TEST(LocalProbeTest, AddressListsFromAnInjectedSnapshot) {
    LocalInterfaceSnapshot second{
        "eth1", InterfaceKind::wired, {"10.0.0.5", "127.0.0.1"}, {}, true};
    LocalInterfaceSnapshot first{
        "eth0", InterfaceKind::wired, {"127.0.0.1"}, {"2001:db8::1", "2001:db8::2"}, true};
    LocalProbeEnvironment environment;
    environment.snapshot = [=] {
        // No primary interface: every address is an extra one, sockets stay unpinned.
        return NetworkEnvironmentSnapshot{{first, second}, true, std::nullopt};
    };
    ManualExecutor executor;
    // The classification runs on a worker: spin until its result is posted back.
    Running<std::optional<LocalProbeContext>> probe(
        executor, probeLocalNetwork(1, false, {}, {}, environment));
    while (!probe.done()) executor.runReady();
    auto context = probe.get();
    ASSERT_TRUE(context && context->lanSocket);
    const std::uint16_t lanPort = context->lanSocket->localPort();
    EXPECT_EQ(context->netInfo.lan,
              (std::vector<HostPort>{{"127.0.0.1", lanPort}, {"10.0.0.5", lanPort}}));
    // Both interfaces are wired, yet without a primary one the kind is reported as other.
    EXPECT_EQ(context->netInfo.iface.kind, InterfaceKind::other);
    EXPECT_TRUE(context->netInfo.iface.vpnActive);
    // No lookup given: nothing resolves, the mapping is unknown and the primary is the LAN.
    EXPECT_EQ(context->netInfo.mapping.kind, NatMappingKind::unknown);
    EXPECT_EQ(context->netInfo.primary, context->netInfo.lan.front());
    EXPECT_EQ(localNetworkSignature(false, environment), "none|||true");
    // A machine without IPv6 may give no such socket, so the two addresses of eth0 are expected
    // only when there is one.
    if (context->ipv6Socket) EXPECT_EQ(context->netInfo.ipv6.size(), 2u);
}

}  // namespace
}  // namespace kx::test
