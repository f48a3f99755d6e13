#pragma once
// The addresses that tests and test fixtures may reach: loopback, and the NAT lab's namespaces
// (tools/netlab/lab: the hosts' LANs in 10.0.0.0/8 — the namespace tests use the same block —
// and the lab's public side 198.51.100.0/24). Nothing here is routed off this machine: the lab's
// public side exists only inside its "internet" namespace.
//
// Header-only and free of allocation, so that the send guard's preload shim can use it inside
// sendto and connect.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kx::test {

inline constexpr const char* kLabRangesText = "127.0.0.0/8, ::1, 10.0.0.0/8, 198.51.100.0/24";

// An IPv4 address in host byte order. 0.0.0.0 as a destination means this host on Linux.
constexpr bool isLabIPv4(std::uint32_t address) {
    return (address >> 24) == 127 || (address >> 24) == 10 || (address >> 8) == 0xC63364 ||
           address == 0;
}

inline bool isLabIPv6(const in6_addr& address) {
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        std::uint32_t v4 = 0;
        std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
        return isLabIPv4(ntohl(v4));
    }
    return false;
}

// True for every non-IP destination (Unix sockets, netlink) and for IP destinations in the
// ranges above; false for any other IP destination. A truncated IP address passes: the kernel
// refuses it without sending anything.
inline bool isLabDestination(const sockaddr* address, socklen_t length) {
    if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return true;
    if (address->sa_family == AF_INET) {
        if (length < static_cast<socklen_t>(sizeof(sockaddr_in))) return true;
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        return isLabIPv4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        // The kernel takes an IPv6 address without its trailing scope id (24 bytes).
        constexpr socklen_t shortest = offsetof(sockaddr_in6, sin6_scope_id);
        if (length < shortest) return true;
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, std::min<std::size_t>(length, sizeof v6));
        return isLabIPv6(v6.sin6_addr);
    }
    return true;
}

// The same test for an address text (dotted IPv4 or IPv6); false for anything else.
inline bool isLabAddressText(const char* text) {
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1) return isLabIPv4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1) return isLabIPv6(v6);
    return false;
}

}  // namespace kx::test
