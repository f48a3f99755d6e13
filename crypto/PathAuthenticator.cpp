/*
 * Checks incoming path packets and completes outgoing ones with the same two values, the
 * connection tag and the key copied in at construction. The make functions fill in a control
 * packet and hand it to finish, which adds the connection tag and computes the MAC; verify goes
 * the other way, choosing by packet kind and sending control packets through verifyControl. Only
 * verification reads or moves the replay window. Outgoing sequence numbers come from the caller,
 * who must keep them nonzero and unrepeated for a peer applying these same checks to accept them.
 */
#include "crypto/PathAuthenticator.hpp"

#include <openssl/crypto.h>

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXHash.hpp"
#include "crypto/KXTConstantTime.hpp"

namespace kx {
namespace {

PathTagBytes tagBytes(std::span<const std::uint8_t> bytes) {
    return PathTagBytes(bytes.begin(), bytes.end());
}

}  // namespace

PathAuthenticator::PathAuthenticator(const SessionKeys& keys)
    : connTag_(keys.connTag), kPath_(keys.kPath) {}

PathAuthenticator::PathAuthenticator(std::span<const std::uint8_t> connTag,
                                     std::span<const std::uint8_t> kPath) {
    if (connTag.size() != PathPacket::connTagLength)
        throw KXCryptoError(cryptoerror::InvalidConnTag{});
    if (kPath.size() != SessionKeys::keyLength)
        throw KXCryptoError(cryptoerror::InvalidSecretLength{
            static_cast<int>(SessionKeys::keyLength), static_cast<int>(kPath.size())});
    connTag_.assign(connTag.begin(), connTag.end());
    kPath_.assign(kPath.begin(), kPath.end());
}

PathAuthenticator::~PathAuthenticator() {
    // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
    // optimized away.
    if (!kPath_.empty()) OPENSSL_cleanse(kPath_.data(), kPath_.size());
}

// Both directions use this function, finish to create a tag and verifyControl to recompute it, so
// a change to the truncation changes what is sent and what is accepted together.
std::vector<std::uint8_t> PathAuthenticator::tag(std::span<const std::uint8_t> macInput) const {
    auto full = KXHash::hmacSHA256(kPath_, macInput);
    full.resize(tagLength);
    return full;
}

template <class Control>
void PathAuthenticator::verifyControl(const PathPacket& packet, const Control& control) {
    if (!KXTConstantTime::equal(control.connTag, connTag_))
        throw KXCryptoError(cryptoerror::InvalidConnTag{});
    // The sequence number is still unproven here, so the window is only asked, not changed; a
    // repeat is refused before any HMAC is computed.
    if (!replayWindow_.wouldAccept(control.seq))
        throw KXCryptoError(cryptoerror::ReplayedPathSequence{control.seq});
    const auto input = packet.macInput();
    if (!input) throw KXCryptoError(cryptoerror::UnexpectedPacketType{});
    if (!KXTConstantTime::equal(tag(*input), control.mac))
        throw KXCryptoError(cryptoerror::InvalidMAC{});
    replayWindow_.markReceived(control.seq);
}

void PathAuthenticator::verify(const PathPacket& packet) {
    if (const auto* data = packet.as<PathPacket::Data>()) {
        if (!KXTConstantTime::equal(data->connTag, connTag_))
            throw KXCryptoError(cryptoerror::InvalidConnTag{});
    } else if (const auto* probe = packet.as<PathPacket::Probe>()) {
        verifyControl(packet, *probe);
    } else if (const auto* ack = packet.as<PathPacket::ProbeAck>()) {
        verifyControl(packet, *ack);
    } else if (const auto* close = packet.as<PathPacket::Close>()) {
        verifyControl(packet, *close);
    } else {
        throw KXCryptoError(cryptoerror::UnexpectedPacketType{});
    }
}

template <class Control>
PathPacket PathAuthenticator::finish(Control control) const {
    // The connection tag goes in before macInput is taken, because the MAC covers the bytes ahead
    // of it. The zero-filled mac gives the packet its full length meanwhile and does not influence
    // the result.
    control.connTag = tagBytes(connTag_);
    control.mac = PathTagBytes(PathPacket::macLength, 0);
    const auto input = PathPacket(control).macInput();
    control.mac = tagBytes(tag(*input));
    return PathPacket(std::move(control));
}

PathPacket PathAuthenticator::makeProbe(std::uint32_t seq, PathFlags flags,
                                        std::uint64_t sentAtMicros) const {
    PathPacket::Probe probe;
    probe.seq = seq;
    probe.flags = flags;
    probe.sentAtMicros = sentAtMicros;
    return finish(std::move(probe));
}

PathPacket PathAuthenticator::makeProbeAck(std::uint32_t seq, PathFlags flags,
                                           std::uint64_t echoSentAt) const {
    PathPacket::ProbeAck ack;
    ack.seq = seq;
    ack.flags = flags;
    ack.echoSentAt = echoSentAt;
    return finish(std::move(ack));
}

PathPacket PathAuthenticator::makeClose(std::uint32_t seq, std::uint16_t reason) const {
    PathPacket::Close close;
    close.seq = seq;
    close.reason = reason;
    return finish(std::move(close));
}

}  // namespace kx
