#pragma once
// Asks one STUN target for the public address of a socket. Probes of one transport run one at a
// time: a concurrent probe on the same socket would read, and drop, the other's responses.

#include <optional>

#include "net/STUNCodec.hpp"
#include "net/STUNTarget.hpp"

namespace kx {

class STUNProbingTransport {
  public:
    virtual ~STUNProbingTransport() = default;
    // Blocks the calling thread until an answer arrives or two waits of timeoutMs have passed.
    virtual std::optional<STUNMappedAddress> probe(const STUNTarget& target, int timeoutMs) = 0;
};

}  // namespace kx
