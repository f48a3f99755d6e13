#pragma once
// A path-packet authenticator for the punch tests and the NAT lab: the connection tag in clear,
// a 16-byte HMAC-SHA256 tag over the packet's MAC input, and a replay set of the sequence
// numbers already accepted.

#include <cstdint>
#include <set>
#include <vector>

#include "net/PunchProbeAuthenticator.hpp"

namespace kx {

class TestPunchAuthenticator final : public PunchProbeAuthenticator {
  public:
    TestPunchAuthenticator(std::vector<std::uint8_t> connTag, std::vector<std::uint8_t> pathKey);

    std::optional<PathPacket> makeProbe(std::uint32_t seq, PathFlags flags,
                                        std::uint64_t sentAtMicros) override;
    std::optional<PathPacket> makeProbeAck(std::uint32_t seq, PathFlags flags,
                                           std::uint64_t echoSentAt) override;
    bool verify(const PathPacket& packet) override;

    // A session's factory; `seed` picks the connection tag and key, so different seeds make
    // strangers to each other.
    static PunchAuthenticatorFactory factory(std::uint8_t seed);

  private:
    PathTagBytes tagOf(const PathPacket& packet) const;

    std::vector<std::uint8_t> connTag_;
    std::vector<std::uint8_t> pathKey_;
    std::set<std::uint32_t> accepted_;
};

}  // namespace kx
