#pragma once
// PathAuthenticator: proves that path packets belong to this session. Every packet carries the
// session's 8-byte connection tag in clear; probes, probe acknowledgements and closes also carry
// the first 16 bytes of HMAC-SHA256 under kPath over their bytes before the tag, and a sequence
// number checked against a replay window.
//
// verify runs its checks in a fixed order (connection tag, replay window, tag) and records the
// sequence number only after the tag is proven, so forged or damaged packets can neither move
// the window nor burn sequence numbers. One instance per path or punch run; it is a value, and
// copies keep independent windows. Not for use from two threads at once.

#include <cstdint>
#include <span>
#include <vector>

#include "crypto/PathReplayWindow.hpp"
#include "crypto/SessionKeys.hpp"
#include "protocol/PathPacket.hpp"

namespace kx {

class PathAuthenticator {
  public:
    static constexpr std::size_t tagLength = 16;

    // The session's connTag and kPath, as derived (no length check).
    explicit PathAuthenticator(const SessionKeys& keys);
    // invalidConnTag unless connTag has 8 bytes (checked first), invalidSecretLength (expected
    // 32) unless kPath has 32.
    PathAuthenticator(std::span<const std::uint8_t> connTag, std::span<const std::uint8_t> kPath);
    ~PathAuthenticator();
    PathAuthenticator(const PathAuthenticator&) = default;
    PathAuthenticator& operator=(const PathAuthenticator&) = default;

    // The 16-byte tag of a packet's MAC input.
    std::vector<std::uint8_t> tag(std::span<const std::uint8_t> macInput) const;

    // data: the connection tag only (invalidConnTag). probe, probeAck, close: invalidConnTag,
    // replayedPathSequence, the MAC input's PathPacketError, invalidMAC; then the sequence number
    // is recorded. Relay kinds: unexpectedPacketType.
    void verify(const PathPacket& packet);

    // Finished control packets with this session's connection tag and a valid tag.
    PathPacket makeProbe(std::uint32_t seq, PathFlags flags, std::uint64_t sentAtMicros) const;
    PathPacket makeProbeAck(std::uint32_t seq, PathFlags flags, std::uint64_t echoSentAt) const;
    PathPacket makeClose(std::uint32_t seq, std::uint16_t reason) const;

    const std::vector<std::uint8_t>& connTag() const { return connTag_; }
    const PathReplayWindow& replayWindow() const { return replayWindow_; }

  private:
    template <class Control>
    void verifyControl(const PathPacket& packet, const Control& control);
    template <class Control>
    PathPacket finish(Control control) const;

    std::vector<std::uint8_t> connTag_;
    std::vector<std::uint8_t> kPath_;
    PathReplayWindow replayWindow_;
};

}  // namespace kx
