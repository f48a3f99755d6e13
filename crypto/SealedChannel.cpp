/*
 * Seals and opens session messages, with one key and one counter for each direction. seal turns a
 * message into JSON and passes it to sealRaw; open runs openRaw and parses the result. Both raw
 * functions derive the nonce and associated data from the sequence number and the ids, so the two
 * ends must agree on these values exactly or authentication fails. Each counter moves only at the
 * end of a successful call.
 */
#include "crypto/SealedChannel.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <string>

#include "crypto/ChaChaPoly.hpp"
#include "crypto/KXCryptoError.hpp"
#include "crypto/KXTBS.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/BigEndian.hpp"
#include "protocol/KXJSONCoding.hpp"

namespace kx {
namespace {

void wipe(std::vector<std::uint8_t>& key) {
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
}

[[noreturn]] void decryptionFailed() {
    throw KXCryptoError(cryptoerror::DecryptionFailed{});
}

}  // namespace

// The choice is mirrored so that one end's sending key is the other's receiving key; both ends
// constructed with the same role could not open each other's envelopes.
SealedChannel::SealedChannel(std::string sessionId, DeviceRole localRole, std::string localDeviceId,
                             std::string peerDeviceId, const SessionKeys& keys)
    : sessionId_(std::move(sessionId)),
      localDeviceId_(std::move(localDeviceId)),
      peerDeviceId_(std::move(peerDeviceId)),
      sendKey_(localRole == DeviceRole::viewer ? keys.kVH : keys.kHV),
      recvKey_(localRole == DeviceRole::viewer ? keys.kHV : keys.kVH) {}

SealedChannel::~SealedChannel() {
    wipe(sendKey_);
    wipe(recvKey_);
}

std::vector<std::uint8_t> SealedChannel::makeNonce(std::uint64_t seq) {
    std::vector<std::uint8_t> nonce(ChaChaPoly::nonceLength, 0);
    // The first four bytes stay zero and the number fills the rest: 258 gives ten zero bytes, then
    // 01 02.
    writeBigEndian(nonce.data() + 4, seq);
    return nonce;
}

// The id is the sender's, so sealRaw passes the local device id and openRaw the peer's.
std::vector<std::uint8_t> SealedChannel::makeAAD(std::string_view sessionId,
                                                 std::string_view senderDeviceId,
                                                 std::uint64_t seq) {
    return KXTBS::encode(KXTBSLabel::sealed,
                         {KXTBSField::string(sessionId), KXTBSField::string(senderDeviceId),
                          KXTBSField::uint64(seq)});
}

SealedEnvelope SealedChannel::sealRaw(std::span<const std::uint8_t> plaintext) {
    const std::uint64_t seq = nextSendSeq_;
    if (seq == std::numeric_limits<std::uint64_t>::max())
        throw KXCryptoError(cryptoerror::SendSequenceExhausted{seq});
    const auto sealed = ChaChaPoly::seal(sendKey_, makeNonce(seq), plaintext,
                                         makeAAD(sessionId_, localDeviceId_, seq));
    SealedEnvelope envelope{sessionId_, seq, Base64URL::encode(sealed)};
    // Advanced last, so if sealing or encoding throws, the number stays available and no envelope
    // has gone out with it.
    nextSendSeq_ = seq + 1;
    return envelope;
}

std::vector<std::uint8_t> SealedChannel::openRaw(const SealedEnvelope& envelope) {
    if (envelope.sessionId != sessionId_) throw KXCryptoError(cryptoerror::SessionIdMismatch{});
    // The counter starts at 0, which also rules out sequence number 0. After 9 has been accepted
    // following 5, a late 7 is refused.
    if (envelope.seq <= lastAcceptedRecvSeq_)
        throw KXCryptoError(cryptoerror::SequenceNotMonotonic{envelope.seq, lastAcceptedRecvSeq_});
    std::vector<std::uint8_t> sealed;
    try {
        sealed = Base64URL::decode(envelope.ct);
    } catch (const Base64URLError&) {
        decryptionFailed();
    }
    if (sealed.size() < ChaChaPoly::tagLength) decryptionFailed();
    auto plaintext = ChaChaPoly::open(recvKey_, makeNonce(envelope.seq), sealed,
                                      makeAAD(sessionId_, peerDeviceId_, envelope.seq));
    if (!plaintext) decryptionFailed();
    // Moved only once the envelope has proved authentic; doing it earlier would let a forged high
    // number shut out the genuine envelopes that follow.
    lastAcceptedRecvSeq_ = envelope.seq;
    return std::move(*plaintext);
}

SealedEnvelope SealedChannel::seal(const SealedMessage& message) {
    const std::string json = KXJSONCoding::makeEncoder().encode(message);
    return sealRaw(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

SealedMessage SealedChannel::open(const SealedEnvelope& envelope) {
    const auto plaintext = openRaw(envelope);
    return KXJSONCoding::makeDecoder().decode<SealedMessage>(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
}

}  // namespace kx
