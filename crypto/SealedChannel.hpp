#pragma once
// SealedChannel: one session's sealing state on one device. Session messages travel through the
// signaling server as SealedEnvelope: ChaCha20-Poly1305 under the direction's key, with the
// nonce 00000000 || u64be(seq) and the associated data "kx/v1/sealed" [sessionId, sender's
// device id, seq]. The server can neither read nor alter them, nor replay, reorder, reflect or
// move them into another session unnoticed.
//
// Sequence numbers start at 1 in each direction and only have to increase: gaps are accepted,
// repeats and older numbers refused. A failed open changes nothing, so a forged envelope does
// not disturb the genuine ones after it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/SessionKeys.hpp"
#include "protocol/PeerPayload.hpp"
#include "protocol/SealedMessage.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {
namespace testing {
struct SealedChannelTestAccess;
}

class SealedChannel {
  public:
    // The viewer seals with kVH and opens with kHV; the host the other way round.
    SealedChannel(std::string sessionId, DeviceRole localRole, std::string localDeviceId,
                  std::string peerDeviceId, const SessionKeys& keys);
    ~SealedChannel();
    SealedChannel(const SealedChannel&) = default;
    SealedChannel& operator=(const SealedChannel&) = default;

    // Seals with the next sequence number; the counter moves only when sealing succeeds. The
    // last number is 2^64 - 2: at 2^64 - 1 every further call fails with sendSequenceExhausted
    // (the counter never wraps, which would repeat nonces under the key).
    SealedEnvelope sealRaw(std::span<const std::uint8_t> plaintext);
    // In order: sessionIdMismatch; sequenceNotMonotonic unless seq > lastAcceptedRecvSeq;
    // decryptionFailed for a ct that is not base64url, shorter than the tag or not authentic.
    std::vector<std::uint8_t> openRaw(const SealedEnvelope& envelope);

    // The message's wire JSON, sealed.
    SealedEnvelope seal(const SealedMessage& message);
    // openRaw, then the JSON decoded as a SealedMessage (a decoding error leaves the envelope
    // accepted).
    SealedMessage open(const SealedEnvelope& envelope);

    static std::vector<std::uint8_t> makeNonce(std::uint64_t seq);
    static std::vector<std::uint8_t> makeAAD(std::string_view sessionId,
                                             std::string_view senderDeviceId, std::uint64_t seq);

    const std::string& sessionId() const { return sessionId_; }
    const std::string& localDeviceId() const { return localDeviceId_; }
    const std::string& peerDeviceId() const { return peerDeviceId_; }
    std::uint64_t nextSendSeq() const { return nextSendSeq_; }
    std::uint64_t lastAcceptedRecvSeq() const { return lastAcceptedRecvSeq_; }

  private:
    friend struct testing::SealedChannelTestAccess;

    std::string sessionId_;
    std::string localDeviceId_;
    std::string peerDeviceId_;
    std::vector<std::uint8_t> sendKey_;
    std::vector<std::uint8_t> recvKey_;
    std::uint64_t nextSendSeq_ = 1;
    std::uint64_t lastAcceptedRecvSeq_ = 0;
};

}  // namespace kx
