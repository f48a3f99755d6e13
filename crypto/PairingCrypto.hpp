#pragma once
// PairingCrypto: the proofs a host and a viewer exchange through the signaling server when they
// pair. Both sides sign their messages with their identity keys and derive the same 4-digit
// safety number from the keys and the two 32-byte nonces.
//
//   QR mode: the viewer read the host's pairing link, which carries the invite secret secretS;
//   both first messages also carry an HMAC under secretS, and secretS enters the safety number.
//   Code mode: the viewer only typed the code; it commits to its nonce nV in its hello
//   (commitV = SHA-256 of "kx/v1/pair/commit" [viewerPub, nV]), learns the host's nonce nH and
//   only then reveals nV.
//
// Then the host signs a confirmation with the access level and the viewer an acknowledgement.
// Every check runs in a fixed order and the first failure decides the KXCryptoError; tags and
// commitments are compared in constant time. All operations are pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/DeviceIdentity.hpp"
#include "protocol/PairPayload.hpp"
#include "protocol/SharedEnumerations.hpp"

namespace kx {

struct PairingVerifiedHello {
    std::string viewerId;
    std::vector<std::uint8_t> viewerPub;
    std::vector<std::uint8_t> nonceOrCommitment;  // nV in QR mode, commitV in code mode
    bool operator==(const PairingVerifiedHello&) const = default;
};

struct PairingVerifiedHost {
    std::vector<std::uint8_t> hostPub;
    std::vector<std::uint8_t> nH;
    bool operator==(const PairingVerifiedHost&) const = default;
};

namespace PairingCrypto {

using Bytes = std::span<const std::uint8_t>;

// The records, exactly as signed, tagged or hashed.
std::vector<std::uint8_t> tbsHelloQR(std::string_view inviteId, Bytes viewerPub, Bytes nV,
                                     std::string_view viewerName, std::string_view viewerModel);
std::vector<std::uint8_t> tbsHostQR(std::string_view inviteId, Bytes hostPub, Bytes viewerPub,
                                    Bytes nV, Bytes nH, std::string_view hostName,
                                    std::string_view hostModel);
std::vector<std::uint8_t> tbsHelloCode(std::string_view inviteId, Bytes viewerPub, Bytes commitV,
                                       std::string_view viewerName, std::string_view viewerModel);
std::vector<std::uint8_t> tbsHostCode(std::string_view inviteId, Bytes hostPub, Bytes viewerPub,
                                      Bytes commitV, Bytes nH, std::string_view hostName,
                                      std::string_view hostModel);
std::vector<std::uint8_t> tbsConfirm(std::string_view inviteId, std::string_view hostId,
                                     std::string_view viewerId, AccessLevel access,
                                     bool confirmEachTime, Bytes nV, Bytes nH);
std::vector<std::uint8_t> tbsAck(std::string_view inviteId, std::string_view hostId,
                                 std::string_view viewerId, Bytes nV, Bytes nH);

// The full 32-byte HMAC-SHA256 tags under secretS (which must have 32 bytes).
std::vector<std::uint8_t> macHelloQR(Bytes secretS, std::string_view inviteId, Bytes viewerPub,
                                     Bytes nV);
std::vector<std::uint8_t> macHostQR(Bytes secretS, std::string_view inviteId, Bytes hostPub,
                                    Bytes viewerPub, Bytes nV, Bytes nH);

// Viewer side.
PairHelloQR makeHelloQR(const DeviceIdentity& viewerIdentity, Bytes secretS,
                        std::string_view inviteId, std::string_view viewerName,
                        std::string_view viewerModel, Bytes nV);
PairingVerifiedHost verifyHostQR(const PairHostMessage& message, std::string_view expectedInviteId,
                                 std::string_view expectedHostId, Bytes secretS, Bytes viewerPub,
                                 Bytes nV);
std::vector<std::uint8_t> computeCommitCode(Bytes viewerPub, Bytes nV);
PairHelloCode makeHelloCode(const DeviceIdentity& viewerIdentity, std::string_view inviteId,
                            std::string_view viewerName, std::string_view viewerModel, Bytes nV);
PairingVerifiedHost verifyHostCode(const PairHostMessage& message,
                                   std::string_view expectedInviteId,
                                   std::string_view expectedHostId, Bytes viewerPub, Bytes commitV);
void verifyConfirm(const PairConfirmMessage& message, std::string_view expectedInviteId,
                   std::string_view hostId, Bytes hostPub, std::string_view viewerId, Bytes nV,
                   Bytes nH);
PairAckMessage makeAck(const DeviceIdentity& viewerIdentity, std::string_view inviteId,
                       std::string_view hostId, Bytes nV, Bytes nH);

// Host side.
PairingVerifiedHello verifyHelloQR(const PairHelloQR& hello, std::string_view expectedInviteId,
                                   Bytes secretS);
PairHostMessage makeHostQR(const DeviceIdentity& hostIdentity, Bytes secretS,
                           std::string_view inviteId, Bytes viewerPub, Bytes nV, Bytes nH,
                           std::string_view hostName, std::string_view hostModel);
PairingVerifiedHello verifyHelloCode(const PairHelloCode& hello, std::string_view expectedInviteId);
PairHostMessage makeHostCode(const DeviceIdentity& hostIdentity, std::string_view inviteId,
                             Bytes viewerPub, Bytes commitV, Bytes nH, std::string_view hostName,
                             std::string_view hostModel);
std::vector<std::uint8_t> verifyRevealCode(const PairRevealMessage& reveal, Bytes viewerPub,
                                           Bytes expectedCommitV);
PairConfirmMessage makeConfirm(const DeviceIdentity& hostIdentity, std::string_view inviteId,
                               std::string_view viewerId, AccessLevel access, bool confirmEachTime,
                               Bytes nV, Bytes nH);
void verifyAck(const PairAckMessage& message, std::string_view inviteId, std::string_view hostId,
               std::string_view viewerId, Bytes viewerPub, Bytes nV, Bytes nH);

// Both sides: the 4-digit safety number.
std::string computeSASQR(Bytes secretS, Bytes hostPub, Bytes viewerPub, Bytes nV, Bytes nH);
std::string computeSASCode(Bytes hostPub, Bytes viewerPub, Bytes nV, Bytes nH);
// The first four bytes of a digest, big-endian, mod 10000, as four digits.
std::string safetyNumber(Bytes digest);

}  // namespace PairingCrypto
}  // namespace kx
