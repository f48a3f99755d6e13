#pragma once
// What the punch runs need of path-packet authentication: tagged probes and probe
// acknowledgements carrying the session's connection tag, and verification of received packets
// against the session's path key with a replay window of the authenticator's own. A run makes a
// fresh authenticator per socket (hard side) or per sender (easy side) from the factory, so no
// state survives a run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "protocol/PathPacket.hpp"

namespace kx {

class PunchProbeAuthenticator {
  public:
    virtual ~PunchProbeAuthenticator() = default;

    // The finished packet with a valid tag; none when it cannot be built (malformed keys).
    virtual std::optional<PathPacket> makeProbe(std::uint32_t seq, PathFlags flags,
                                                std::uint64_t sentAtMicros) = 0;
    virtual std::optional<PathPacket> makeProbeAck(std::uint32_t seq, PathFlags flags,
                                                   std::uint64_t echoSentAt) = 0;
    // True when the packet is from the session peer and not a replay; a control packet's
    // sequence number is recorded only then.
    virtual bool verify(const PathPacket& packet) = 0;
};

// Makes a fresh authenticator (empty replay window) from the session's keys.
using PunchAuthenticatorFactory = std::function<std::unique_ptr<PunchProbeAuthenticator>()>;

}  // namespace kx
