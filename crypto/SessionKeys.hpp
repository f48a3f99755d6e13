#pragma once
// SessionKeys: the secrets of one session, derived by both devices from the handshake. kVH seals
// viewer-to-host messages, kHV host-to-viewer ones, kPath keys the path-packet tags and the
// connection tag; kSpare is derived and carried for later use. connTag marks every path packet
// of the session in clear.

#include <cstdint>
#include <vector>

namespace kx {

struct SessionKeys {
    static constexpr std::size_t keyLength = 32;
    static constexpr std::size_t connTagLength = 8;

    std::vector<std::uint8_t> kVH;
    std::vector<std::uint8_t> kHV;
    std::vector<std::uint8_t> kPath;
    std::vector<std::uint8_t> kSpare;
    std::vector<std::uint8_t> connTag;

    bool operator==(const SessionKeys&) const = default;
};

}  // namespace kx
