/*
 * Builds and checks the pairing messages of both modes. Each make function and its verify
 * counterpart use the same tbs builder, and in QR mode the same mac builder, so a check succeeds
 * only when both sides agree on every field. The hello and host verifiers compare the invite id,
 * decode the key and nonce or commitment, check the tag in QR mode and then the signature, and
 * return the decoded values. Nothing is remembered here: callers carry keys, nonces, commitment
 * and secret from hello to host message, reveal (code mode only), confirmation and
 * acknowledgement.
 */
#include "crypto/PairingCrypto.hpp"

#include <cstdio>

#include "crypto/KXCryptoError.hpp"
#include "crypto/KXHash.hpp"
#include "crypto/KXTBS.hpp"
#include "crypto/KXTConstantTime.hpp"
#include "crypto/WireBytes.hpp"
#include "protocol/Base64URL.hpp"

namespace kx::PairingCrypto {
namespace {

using Field = KXTBSField;

// Being noreturn, it lets callers dereference a decoded optional right after the check. The
// parameter type converts each cryptoerror value to the one exception type that is thrown.
[[noreturn]] void fail(const KXCryptoError& error) {
    throw error;
}

// A key text: decodes, else invalidPublicKeyFormat.
std::vector<std::uint8_t> decodeKey(std::string_view text) {
    auto key = WireBytes::decode(text);
    if (!key) fail(cryptoerror::InvalidPublicKeyFormat{});
    // The explicit move is needed because *key is not a plain local name; without it the vector
    // would be copied.
    return std::move(*key);
}

// A nonce text from the peer: decodes (else invalidSecretLength with actual 0) to 32 bytes.
std::vector<std::uint8_t> decodeNonce(std::string_view text) {
    auto nonce = WireBytes::decode(text);
    if (!nonce) fail(cryptoerror::InvalidSecretLength{32, 0});
    WireBytes::requireSecretLength(*nonce);
    return std::move(*nonce);
}

// The host's key from its message, tied to the host id the viewer expects.
std::vector<std::uint8_t> decodeHostKey(const PairHostMessage& message,
                                        std::string_view expectedHostId) {
    auto hostPub = decodeKey(message.hostPub);
    // The signature is later checked with the key from this same message, which alone would only
    // show that the sender owns that key. Comparing the id derived from it ties the key to the
    // host the viewer means to reach.
    if (DeviceIdentity::deriveDeviceId(hostPub) != expectedHostId)
        fail(cryptoerror::InvalidDeviceId{});
    return hostPub;
}

// A tag of the wrong length fails here as well, since equal returns false for unequal sizes; a
// shortened tag is not accepted as a prefix.
void requireMAC(std::span<const std::uint8_t> expected, std::span<const std::uint8_t> received) {
    if (!KXTConstantTime::equal(expected, received)) fail(cryptoerror::InvalidMAC{});
}

// The length check sits here because hmacSHA256 takes a key of any length; both tag functions get
// it this way.
std::vector<std::uint8_t> mac(Bytes secretS, const std::vector<std::uint8_t>& record) {
    WireBytes::requireSecretLength(secretS);
    return KXHash::hmacSHA256(secretS, record);
}

// The order of the parts enters the hash, so host and viewer must pass them alike to see the same
// number.
std::string sas(std::string_view label, std::initializer_list<Bytes> parts) {
    std::vector<KXTBSField> fields;
    for (const auto part : parts) fields.push_back(Field::data(part));
    return safetyNumber(KXHash::sha256(KXTBS::encode(label, fields)));
}

}  // namespace

// Covers the viewer's name and model, which macHelloQR leaves out, so in a hello only the
// signature protects them.
std::vector<std::uint8_t> tbsHelloQR(std::string_view inviteId, Bytes viewerPub, Bytes nV,
                                     std::string_view viewerName, std::string_view viewerModel) {
    return KXTBS::encode(KXTBSLabel::pairHello,
                         {Field::string(inviteId), Field::data(viewerPub), Field::data(nV),
                          Field::string(viewerName), Field::string(viewerModel)});
}

// Includes the viewer's key and nonce beside the host's, so the signature answers one particular
// hello and does not fit another.
std::vector<std::uint8_t> tbsHostQR(std::string_view inviteId, Bytes hostPub, Bytes viewerPub,
                                    Bytes nV, Bytes nH, std::string_view hostName,
                                    std::string_view hostModel) {
    return KXTBS::encode(
        KXTBSLabel::pairHost,
        {Field::string(inviteId), Field::data(hostPub), Field::data(viewerPub), Field::data(nV),
         Field::data(nH), Field::string(hostName), Field::string(hostModel)});
}

// Carries commitV where the QR record has nV, because the nonce must stay hidden at this point.
// The two records have the same shape, and only their labels stop a signature made for one mode
// from passing in the other.
std::vector<std::uint8_t> tbsHelloCode(std::string_view inviteId, Bytes viewerPub, Bytes commitV,
                                       std::string_view viewerName, std::string_view viewerModel) {
    return KXTBS::encode(KXTBSLabel::pairHelloCode,
                         {Field::string(inviteId), Field::data(viewerPub), Field::data(commitV),
                          Field::string(viewerName), Field::string(viewerModel)});
}

std::vector<std::uint8_t> tbsHostCode(std::string_view inviteId, Bytes hostPub, Bytes viewerPub,
                                      Bytes commitV, Bytes nH, std::string_view hostName,
                                      std::string_view hostModel) {
    return KXTBS::encode(
        KXTBSLabel::pairHostCode,
        {Field::string(inviteId), Field::data(hostPub), Field::data(viewerPub),
         Field::data(commitV), Field::data(nH), Field::string(hostName), Field::string(hostModel)});
}

// The access level and confirmEachTime are signed so that they cannot be altered on the way. The
// level enters as its wire string, so changing that string would invalidate signatures between
// differing builds, while reordering the enumerators would not.
std::vector<std::uint8_t> tbsConfirm(std::string_view inviteId, std::string_view hostId,
                                     std::string_view viewerId, AccessLevel access,
                                     bool confirmEachTime, Bytes nV, Bytes nH) {
    return KXTBS::encode(KXTBSLabel::pairConfirm,
                         {Field::string(inviteId), Field::string(hostId), Field::string(viewerId),
                          Field::string(wireString(access)), Field::boolean(confirmEachTime),
                          Field::data(nV), Field::data(nH)});
}

// Holds the ids and nonces of the confirmation without its two access fields; the label of its own
// keeps the signatures from being exchanged.
std::vector<std::uint8_t> tbsAck(std::string_view inviteId, std::string_view hostId,
                                 std::string_view viewerId, Bytes nV, Bytes nH) {
    return KXTBS::encode(KXTBSLabel::pairAck,
                         {Field::string(inviteId), Field::string(hostId), Field::string(viewerId),
                          Field::data(nV), Field::data(nH)});
}

std::vector<std::uint8_t> macHelloQR(Bytes secretS, std::string_view inviteId, Bytes viewerPub,
                                     Bytes nV) {
    return mac(secretS,
               KXTBS::encode(KXTBSLabel::pairHelloMAC,
                             {Field::string(inviteId), Field::data(viewerPub), Field::data(nV)}));
}

// Covers both keys and both nonces, so a tag from another exchange under the same secret does not
// match.
std::vector<std::uint8_t> macHostQR(Bytes secretS, std::string_view inviteId, Bytes hostPub,
                                    Bytes viewerPub, Bytes nV, Bytes nH) {
    return mac(secretS, KXTBS::encode(KXTBSLabel::pairHostMAC,
                                      {Field::string(inviteId), Field::data(hostPub),
                                       Field::data(viewerPub), Field::data(nV), Field::data(nH)}));
}

PairHelloQR makeHelloQR(const DeviceIdentity& viewerIdentity, Bytes secretS,
                        std::string_view inviteId, std::string_view viewerName,
                        std::string_view viewerModel, Bytes nV) {
    // Checked before signing, so a wrong nonce length fails here and not at the peer.
    WireBytes::requireSecretLength(nV);
    const auto& viewerPub = viewerIdentity.publicKeyX963();
    const auto sigV =
        viewerIdentity.sign(tbsHelloQR(inviteId, viewerPub, nV, viewerName, viewerModel));
    // secretS is length-checked inside this call, so a bad secret throws before a message exists.
    const auto macV = macHelloQR(secretS, inviteId, viewerPub, nV);
    // Binary values travel as Base64URL text, but signature and tag cover the raw bytes; the
    // verifier therefore decodes first and rebuilds the records from the result.
    return PairHelloQR(std::string(inviteId), Base64URL::encode(viewerPub), std::string(viewerName),
                       std::string(viewerModel), Base64URL::encode(nV), Base64URL::encode(sigV),
                       Base64URL::encode(macV));
}

PairingVerifiedHello verifyHelloQR(const PairHelloQR& hello, std::string_view expectedInviteId,
                                   Bytes secretS) {
    // A wrong mode or invite is reported like a wrong tag, so the error does not tell these cases
    // apart.
    if (hello.mode != PairingMode::qr || hello.inviteId != expectedInviteId)
        fail(cryptoerror::InvalidMAC{});
    auto viewerPub = decodeKey(hello.viewerPub);
    // The id is computed from the key and not read from the message, so the two cannot disagree.
    auto viewerId = DeviceIdentity::deriveDeviceId(viewerPub);
    auto nV = decodeNonce(hello.nV);
    const auto macV = WireBytes::decode(hello.macV);
    if (!macV) fail(cryptoerror::InvalidMAC{});
    // The tag comes before the signature: a sender without secretS ends here with InvalidMAC,
    // whatever it signed.
    requireMAC(macHelloQR(secretS, hello.inviteId, viewerPub, nV), *macV);
    // Shows that the sender holds the private key for viewerPub, and covers the names that the tag
    // does not.
    WireBytes::requireSignature(
        hello.sigV, tbsHelloQR(hello.inviteId, viewerPub, nV, hello.viewerName, hello.viewerModel),
        viewerPub);
    return {std::move(viewerId), std::move(viewerPub), std::move(nV)};
}

// viewerPub and nV are the values verifyHelloQR returned. The viewer checks the answer against its
// own copies, so any difference makes verifyHostQR fail.
PairHostMessage makeHostQR(const DeviceIdentity& hostIdentity, Bytes secretS,
                           std::string_view inviteId, Bytes viewerPub, Bytes nV, Bytes nH,
                           std::string_view hostName, std::string_view hostModel) {
    WireBytes::requireSecretLength(nV);
    WireBytes::requireSecretLength(nH);
    const auto& hostPub = hostIdentity.publicKeyX963();
    const auto sigH =
        hostIdentity.sign(tbsHostQR(inviteId, hostPub, viewerPub, nV, nH, hostName, hostModel));
    const auto macH = macHostQR(secretS, inviteId, hostPub, viewerPub, nV, nH);
    return PairHostMessage{std::string(inviteId),  Base64URL::encode(hostPub),
                           std::string(hostName),  std::string(hostModel),
                           Base64URL::encode(nH),  Base64URL::encode(sigH),
                           Base64URL::encode(macH)};
}

PairingVerifiedHost verifyHostQR(const PairHostMessage& message, std::string_view expectedInviteId,
                                 std::string_view expectedHostId, Bytes secretS, Bytes viewerPub,
                                 Bytes nV) {
    if (message.inviteId != expectedInviteId) fail(cryptoerror::InvalidMAC{});
    auto hostPub = decodeHostKey(message, expectedHostId);
    auto nH = decodeNonce(message.nH);
    // macH is optional because code mode sends none. Absent and undecodable tags both end as
    // InvalidMAC, so a host message without a tag cannot pass in QR mode.
    const auto macH = message.macH ? WireBytes::decode(*message.macH) : std::nullopt;
    if (!macH) fail(cryptoerror::InvalidMAC{});
    // viewerPub and nV are the viewer's own values, which the message does not repeat; an answer
    // to a different hello gives a different tag.
    requireMAC(macHostQR(secretS, message.inviteId, hostPub, viewerPub, nV, nH), *macH);
    WireBytes::requireSignature(message.sigH,
                                tbsHostQR(message.inviteId, hostPub, viewerPub, nV, nH,
                                          message.hostName, message.hostModel),
                                hostPub);
    return {std::move(hostPub), std::move(nH)};
}

// Hashing the key together with the nonce ties the commitment to one viewer, so it cannot be
// opened under another key.
std::vector<std::uint8_t> computeCommitCode(Bytes viewerPub, Bytes nV) {
    WireBytes::requireSecretLength(nV);
    return KXHash::sha256(
        KXTBS::encode(KXTBSLabel::pairCommit, {Field::data(viewerPub), Field::data(nV)}));
}

PairHelloCode makeHelloCode(const DeviceIdentity& viewerIdentity, std::string_view inviteId,
                            std::string_view viewerName, std::string_view viewerModel, Bytes nV) {
    const auto& viewerPub = viewerIdentity.publicKeyX963();
    // This call also checks the length of nV. The nonce itself is not put in the message, so the
    // caller must keep it for the reveal.
    const auto commitV = computeCommitCode(viewerPub, nV);
    const auto sigV =
        viewerIdentity.sign(tbsHelloCode(inviteId, viewerPub, commitV, viewerName, viewerModel));
    return PairHelloCode(std::string(inviteId), Base64URL::encode(viewerPub),
                         std::string(viewerName), std::string(viewerModel),
                         Base64URL::encode(commitV), Base64URL::encode(sigV));
}

PairingVerifiedHello verifyHelloCode(const PairHelloCode& hello,
                                     std::string_view expectedInviteId) {
    // Code mode has no tag, so a wrong mode or invite is reported as InvalidSignature and not as
    // InvalidMAC.
    if (hello.mode != PairingMode::code || hello.inviteId != expectedInviteId)
        fail(cryptoerror::InvalidSignature{});
    auto viewerPub = decodeKey(hello.viewerPub);
    auto viewerId = DeviceIdentity::deriveDeviceId(viewerPub);
    auto commitV = WireBytes::decode(hello.commitV);
    // A commitment is a SHA-256 digest, so a value of any other length could not match a reveal
    // and is refused early.
    if (!commitV || commitV->size() != 32) fail(cryptoerror::InvalidCommitment{});
    WireBytes::requireSignature(
        hello.sigV,
        tbsHelloCode(hello.inviteId, viewerPub, *commitV, hello.viewerName, hello.viewerModel),
        viewerPub);
    // The third member holds commitV here, which the host needs again for makeHostCode and
    // verifyRevealCode.
    return {std::move(viewerId), std::move(viewerPub), std::move(*commitV)};
}

PairHostMessage makeHostCode(const DeviceIdentity& hostIdentity, std::string_view inviteId,
                             Bytes viewerPub, Bytes commitV, Bytes nH, std::string_view hostName,
                             std::string_view hostModel) {
    WireBytes::requireSecretLength(nH);
    const auto& hostPub = hostIdentity.publicKeyX963();
    const auto sigH = hostIdentity.sign(
        tbsHostCode(inviteId, hostPub, viewerPub, commitV, nH, hostName, hostModel));
    // The last member is macH: with no shared secret in code mode there is no tag to send, and
    // verifyHostCode does not look at it.
    return PairHostMessage{std::string(inviteId), Base64URL::encode(hostPub),
                           std::string(hostName), std::string(hostModel),
                           Base64URL::encode(nH), Base64URL::encode(sigH),
                           std::nullopt};
}

PairingVerifiedHost verifyHostCode(const PairHostMessage& message,
                                   std::string_view expectedInviteId,
                                   std::string_view expectedHostId, Bytes viewerPub,
                                   Bytes commitV) {
    if (message.inviteId != expectedInviteId) fail(cryptoerror::InvalidSignature{});
    auto hostPub = decodeHostKey(message, expectedHostId);
    auto nH = decodeNonce(message.nH);
    // Rebuilt with the viewer's own commitV, so it holds only if the host signed the commitment
    // this viewer sent.
    WireBytes::requireSignature(message.sigH,
                                tbsHostCode(message.inviteId, hostPub, viewerPub, commitV, nH,
                                            message.hostName, message.hostModel),
                                hostPub);
    return {std::move(hostPub), std::move(nH)};
}

// Must come after the host has sent nH. The viewer fixed nV before seeing nH, and the host fixed
// nH before seeing nV; with only 10000 safety numbers, a side choosing its nonce last could try
// values until a wanted number came out.
std::vector<std::uint8_t> verifyRevealCode(const PairRevealMessage& reveal, Bytes viewerPub,
                                           Bytes expectedCommitV) {
    auto nV = WireBytes::decode(reveal.nV);
    if (!nV) fail(cryptoerror::InvalidCommitment{});
    // computeCommitCode checks the nonce length first, so a decodable nonce of another size raises
    // the length error and not InvalidCommitment.
    if (!KXTConstantTime::equal(computeCommitCode(viewerPub, *nV), expectedCommitV))
        fail(cryptoerror::InvalidCommitment{});
    return std::move(*nV);
}

PairConfirmMessage makeConfirm(const DeviceIdentity& hostIdentity, std::string_view inviteId,
                               std::string_view viewerId, AccessLevel access, bool confirmEachTime,
                               Bytes nV, Bytes nH) {
    // The host id comes from the signing identity, so the hostId given to verifyConfirm must be
    // that of the same key.
    const auto sigC = hostIdentity.sign(
        tbsConfirm(inviteId, hostIdentity.deviceId(), viewerId, access, confirmEachTime, nV, nH));
    return PairConfirmMessage{std::string(inviteId), access, confirmEachTime,
                              Base64URL::encode(sigC)};
}

void verifyConfirm(const PairConfirmMessage& message, std::string_view expectedInviteId,
                   std::string_view hostId, Bytes hostPub, std::string_view viewerId, Bytes nV,
                   Bytes nH) {
    if (message.inviteId != expectedInviteId) fail(cryptoerror::InvalidSignature{});
    // Only access and confirmEachTime are taken from the message; the rest is what the viewer
    // already holds. The caller should use those two only once this returns without throwing.
    WireBytes::requireSignature(message.sigC,
                                tbsConfirm(expectedInviteId, hostId, viewerId, message.access,
                                           message.confirmEachTime, nV, nH),
                                hostPub);
}

PairAckMessage makeAck(const DeviceIdentity& viewerIdentity, std::string_view inviteId,
                       std::string_view hostId, Bytes nV, Bytes nH) {
    const auto sigA =
        viewerIdentity.sign(tbsAck(inviteId, hostId, viewerIdentity.deviceId(), nV, nH));
    // Only the signature is sent; the host supplies the invite, ids and nonces from its own side
    // in verifyAck.
    return PairAckMessage{Base64URL::encode(sigA)};
}

void verifyAck(const PairAckMessage& message, std::string_view inviteId, std::string_view hostId,
               std::string_view viewerId, Bytes viewerPub, Bytes nV, Bytes nH) {
    // The message has no invite id to compare, so an acknowledgement for another invite shows up
    // as a failed signature.
    WireBytes::requireSignature(message.sigA, tbsAck(inviteId, hostId, viewerId, nV, nH),
                                viewerPub);
}

std::string computeSASQR(Bytes secretS, Bytes hostPub, Bytes viewerPub, Bytes nV, Bytes nH) {
    WireBytes::requireSecretLength(secretS);
    WireBytes::requireSecretLength(nV);
    WireBytes::requireSecretLength(nH);
    // The host's key precedes the viewer's on both sides, whichever one computes, or the two
    // numbers would differ.
    return sas(KXTBSLabel::pairSAS, {secretS, hostPub, viewerPub, nV, nH});
}

// Needs the real nV and not commitV, so the host can call it only after verifyRevealCode has
// returned the nonce.
std::string computeSASCode(Bytes hostPub, Bytes viewerPub, Bytes nV, Bytes nH) {
    WireBytes::requireSecretLength(nV);
    WireBytes::requireSecretLength(nH);
    return sas(KXTBSLabel::pairSASCode, {hostPub, viewerPub, nV, nH});
}

// A digest starting 00 01 00 00 gives 65536 and so "5536"; one starting 00 00 00 07 gives "0007".
// A shorter digest uses the bytes it has, and an empty one gives "0000".
std::string safetyNumber(Bytes digest) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < digest.size(); ++i) value = (value << 8) | digest[i];
    char text[8];
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(value % 10000));
    return text;
}

}  // namespace kx::PairingCrypto
