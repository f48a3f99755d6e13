#pragma once
// A remote UDP endpoint: numeric address text, port in host order and the family used to
// send to it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kx {

struct UDPPeerAddress {
    std::string ip;
    std::uint16_t port = 0;
    bool isIPv6 = false;

    UDPPeerAddress() = default;
    // Without an explicit family, a text containing a colon is IPv6.
    UDPPeerAddress(std::string ipText, std::uint16_t portNumber,
                   std::optional<bool> ipv6 = std::nullopt)
        : ip(std::move(ipText)),
          port(portNumber),
          isIPv6(ipv6.value_or(ip.find(':') != std::string::npos)) {}

    bool operator==(const UDPPeerAddress&) const = default;
};

}  // namespace kx

template <>
struct std::hash<kx::UDPPeerAddress> {
    std::size_t operator()(const kx::UDPPeerAddress& a) const noexcept {
        std::size_t h = std::hash<std::string>{}(a.ip);
        h ^= (static_cast<std::size_t>(a.port) << 1) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= (a.isIPv6 ? 0x51ed27ULL : 0x2f1ULL) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
