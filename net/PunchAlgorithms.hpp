#pragma once
// Arithmetic of hole punching over mapped ports.

#include <cstdint>
#include <span>

namespace kx {

class PunchAlgorithms {
  public:
    PunchAlgorithms() = delete;

    // The length of the shortest arc of the port circle 1024...65535 (65535 followed by 1024)
    // that covers every distinct port of 1024 or above; 0 with fewer than two such ports.
    static std::int64_t portSpread(std::span<const std::uint16_t> ports);
};

}  // namespace kx
