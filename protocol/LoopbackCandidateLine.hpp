#pragma once
// The one remote candidate a media engine ever learns: UDP on 127.0.0.1 at the local port of
// the session's loopback bridge, with the host-candidate priority of component 1 and the
// highest local preference (126 × 2^24 + 65535 × 2^8 + 255). The bridge and every engine build
// the line here.

#include <cstdint>
#include <string>

namespace kx {

inline std::string loopbackCandidateLine(std::uint16_t port) {
    return "candidate:1 1 udp 2130706431 127.0.0.1 " + std::to_string(port) + " typ host";
}

}  // namespace kx
