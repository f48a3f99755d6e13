/*
 * Runs the pairing messages between a viewer and a host in both modes, then breaks them one field
 * at a time. In QR mode both sides hold a secret that authenticates the hello and the reply; in
 * code mode the viewer first sends a commitment to its nonce and reveals the nonce after the host
 * has answered. Both modes end in a four-digit number computed on each side, and the QR test goes
 * on to a signed confirm and ack. The failure tests fix which error wins when several things are
 * wrong.
 */
#include "crypto/PairingCrypto.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/KXHash.hpp"
#include "crypto/KXTBS.hpp"
#include "crypto/tests/CryptoErrorText.hpp"
#include "crypto/tests/TestBytes.hpp"
#include "protocol/Base64URL.hpp"

namespace kx {
namespace {

using testbytes::hex;
using testing::text;
using testing::thrownText;
using Bytes = std::vector<std::uint8_t>;

const std::string inviteId = "00112233445566778899aabbccddeeff";
const std::string otherInvite = "ffeeddccbbaa99887766554433221100";

// A base64url text with its first character changed (still decodable, different bytes).
std::string altered(std::string text) {
    // The first character holds the top six bits of the first byte, so swapping it always changes
    // the decoded bytes and never their length. The text must not be empty.
    text[0] = text[0] == 'A' ? 'B' : 'A';
    return text;
}

class PairingCryptoTest : public ::testing::Test {
  protected:
    // One way to spoil a valid message: breakIt edits a copy in place, and expected is the error
    // that must follow. Rows have to be listed in the order in which the verifier makes its
    // checks.
    template <class Message>
    struct Case {
        const char* name;
        std::function<void(Message&)> breakIt;
        KXCryptoError expected;
    };

    // Runs each row alone, then with every later row applied as well: the row's error must win.
    template <class Message, class Verify, std::size_t N>
    void expectOrder(const Message& good, const Case<Message> (&cases)[N], Verify verify) {
        // If the untouched message failed, the errors below would prove nothing about the rows.
        ASSERT_EQ(thrownText([&] { verify(good); }), "<no error>");
        for (std::size_t i = 0; i < N; ++i) {
            Message alone = good;
            cases[i].breakIt(alone);
            EXPECT_EQ(thrownText([&] { verify(alone); }), text(cases[i].expected)) << cases[i].name;
            Message all = good;
            // Visits N - 1 down to i, so row i is applied last and wins when two rows write the
            // same field. With the hello rows and i = 2, row 3 sets a 64-byte key and row 2 then
            // replaces it with "!", so the format error is still the right one. The test comes
            // before the decrement, so the unsigned index stops correctly at i = 0.
            for (std::size_t j = N; j-- > i;) cases[j].breakIt(all);
            EXPECT_EQ(thrownText([&] { verify(all); }), text(cases[i].expected))
                << cases[i].name << " with every later step broken too";
        }
    }

    const DeviceIdentity viewer_ = DeviceIdentity::generateSoftware();
    const DeviceIdentity host_ = DeviceIdentity::generateSoftware();
    const DeviceIdentity stranger_ = DeviceIdentity::generateSoftware();
    // The secret and the two nonces hold different bytes, so mixing up two of them changes the
    // result.
    const Bytes secretS_ = Bytes(32, 0x5e);
    const Bytes nV_ = Bytes(32, 0x76);
    const Bytes nH_ = Bytes(32, 0x48);
    // Initialised from the identities, which must therefore stay declared above.
    const Bytes& viewerPub_ = viewer_.publicKeyX963();
    const Bytes& hostPub_ = host_.publicKeyX963();
};

TEST_F(PairingCryptoTest, SafetyNumberExamples) {
    // The first four bytes are read as a big-endian number, reduced modulo 10000 and padded to
    // four digits: 0x2a is 42, hence "0042", and 4294967295 leaves 7295. The fifth byte here is
    // ignored.
    EXPECT_EQ(PairingCrypto::safetyNumber(hex("0000002a00")), "0042");
    EXPECT_EQ(PairingCrypto::safetyNumber(hex("ffffffff")), "7295");
    EXPECT_EQ(PairingCrypto::safetyNumber(hex("00000000")), "0000");
    // Rebuilds the hash input by hand, which fixes the field order: host key, viewer key, viewer
    // nonce, host nonce. Both sides must use this order whichever of them is computing.
    const Bytes digest = KXHash::sha256(KXTBS::encode(
        "kx/v1/pair/sas-code", {KXTBSField::data(hostPub_), KXTBSField::data(viewerPub_),
                                KXTBSField::data(nV_), KXTBSField::data(nH_)}));
    EXPECT_EQ(PairingCrypto::computeSASCode(hostPub_, viewerPub_, nV_, nH_),
              PairingCrypto::safetyNumber(digest));
}

TEST_F(PairingCryptoTest, QRExchangeEndToEnd) {
    const auto hello =
        PairingCrypto::makeHelloQR(viewer_, secretS_, inviteId, "Phone", "iPhone15,2", nV_);
    EXPECT_EQ(hello.mode, PairingMode::qr);
    EXPECT_EQ(Base64URL::decode(hello.macV),
              PairingCrypto::macHelloQR(secretS_, inviteId, viewerPub_, nV_));

    const auto seen = PairingCrypto::verifyHelloQR(hello, inviteId, secretS_);
    // Verification returns the decoded key and nonce, and the host's later steps work from such
    // values instead of decoding the message again.
    EXPECT_EQ(seen, (PairingVerifiedHello{viewer_.deviceId(), viewerPub_, nV_}));

    // The reply is bound to the viewer's key and nonce, so it answers this hello only.
    const auto reply = PairingCrypto::makeHostQR(host_, secretS_, inviteId, viewerPub_, nV_, nH_,
                                                 "Studio", "Mac14,3");
    ASSERT_TRUE(reply.macH);
    // The host id is passed in by the caller, so a reply with a different key cannot vouch for
    // itself.
    const auto hostSeen =
        PairingCrypto::verifyHostQR(reply, inviteId, host_.deviceId(), secretS_, viewerPub_, nV_);
    EXPECT_EQ(hostSeen, (PairingVerifiedHost{hostPub_, nH_}));

    const auto hostSAS = PairingCrypto::computeSASQR(secretS_, hostPub_, viewerPub_, nV_, nH_);
    // The viewer's side uses the host key and nonce taken from the verified reply, as a real
    // viewer would.
    EXPECT_EQ(PairingCrypto::computeSASQR(secretS_, hostSeen.hostPub, viewerPub_, nV_, hostSeen.nH),
              hostSAS);
    EXPECT_EQ(hostSAS.size(), 4u);

    // The host signs the granted access together with both nonces, which ties the grant to this
    // exchange.
    const auto confirm = PairingCrypto::makeConfirm(host_, inviteId, viewer_.deviceId(),
                                                    AccessLevel::control, true, nV_, nH_);
    EXPECT_NO_THROW(PairingCrypto::verifyConfirm(confirm, inviteId, host_.deviceId(), hostPub_,
                                                 viewer_.deviceId(), nV_, nH_));
    // The ack runs the other way: the viewer signs, and the host checks it with the viewer's key.
    const auto ack = PairingCrypto::makeAck(viewer_, inviteId, host_.deviceId(), nV_, nH_);
    EXPECT_NO_THROW(PairingCrypto::verifyAck(ack, inviteId, host_.deviceId(), viewer_.deviceId(),
                                             viewerPub_, nV_, nH_));
}

TEST_F(PairingCryptoTest, CodeExchangeEndToEnd) {
    const auto hello = PairingCrypto::makeHelloCode(viewer_, inviteId, "Tablet", "iPad", nV_);
    EXPECT_EQ(hello.mode, PairingMode::code);
    const auto commitV = PairingCrypto::computeCommitCode(viewerPub_, nV_);
    EXPECT_EQ(Base64URL::decode(hello.commitV), commitV);

    const auto seen = PairingCrypto::verifyHelloCode(hello, inviteId);
    // The third value is the commitment here, where a QR hello gives the nonce itself. The host
    // must not use it as nV.
    EXPECT_EQ(seen, (PairingVerifiedHello{viewer_.deviceId(), viewerPub_, commitV}));

    // The host answers knowing only the commitment, and the viewer cannot change its nonce after
    // seeing nH. Neither side can therefore choose its nonce to steer the four-digit number.
    const auto reply =
        PairingCrypto::makeHostCode(host_, inviteId, viewerPub_, commitV, nH_, "Studio", "Mac14,3");
    // Code mode has no shared secret to key a MAC with, so the signature alone covers the reply.
    EXPECT_FALSE(reply.macH);
    const auto hostSeen =
        PairingCrypto::verifyHostCode(reply, inviteId, host_.deviceId(), viewerPub_, commitV);
    EXPECT_EQ(hostSeen.nH, nH_);

    // The revealed nonce counts only if it reproduces the earlier commitment together with the
    // viewer's key.
    const auto revealed = PairingCrypto::verifyRevealCode(PairRevealMessage{Base64URL::encode(nV_)},
                                                          viewerPub_, commitV);
    EXPECT_EQ(revealed, nV_);
    EXPECT_EQ(PairingCrypto::computeSASCode(hostPub_, viewerPub_, revealed, nH_),
              PairingCrypto::computeSASCode(hostSeen.hostPub, viewerPub_, nV_, hostSeen.nH));

    // A macH in a code-mode reply is not looked at.
    auto withMac = reply;
    withMac.macH = "not even base64url!";
    EXPECT_NO_THROW(
        PairingCrypto::verifyHostCode(withMac, inviteId, host_.deviceId(), viewerPub_, commitV));
}

TEST_F(PairingCryptoTest, MakersCheckLengthsInOrder) {
    // Secret and nonce are both wrong, 30 and 31 bytes. The reported 31 shows that the nonce is
    // checked first.
    EXPECT_EQ(thrownText([&] {
                  PairingCrypto::makeHelloQR(viewer_, Bytes(30), inviteId, "n", "m", Bytes(31));
              }),
              text(cryptoerror::InvalidSecretLength{32, 31}));
    EXPECT_EQ(thrownText(
                  [&] { PairingCrypto::makeHelloQR(viewer_, Bytes(30), inviteId, "n", "m", nV_); }),
              text(cryptoerror::InvalidSecretLength{32, 30}));
    // The same order on the host's side: the 33-byte nonce is reported, not the 1-byte secret.
    EXPECT_EQ(thrownText([&] {
                  PairingCrypto::makeHostQR(host_, Bytes(1), inviteId, viewerPub_, nV_, Bytes(33),
                                            "n", "m");
              }),
              text(cryptoerror::InvalidSecretLength{32, 33}));
    EXPECT_EQ(
        thrownText([&] { PairingCrypto::makeHelloCode(viewer_, inviteId, "n", "m", Bytes(31)); }),
        text(cryptoerror::InvalidSecretLength{32, 31}));
    EXPECT_EQ(thrownText([&] {
                  PairingCrypto::makeHostCode(host_, inviteId, viewerPub_, Bytes(32), Bytes(0), "n",
                                              "m");
              }),
              text(cryptoerror::InvalidSecretLength{32, 0}));
    // Here the order is reversed: the 31-byte secret is reported ahead of the 1-byte nonce.
    EXPECT_EQ(thrownText([&] {
                  PairingCrypto::computeSASQR(Bytes(31), hostPub_, viewerPub_, Bytes(1), nH_);
              }),
              text(cryptoerror::InvalidSecretLength{32, 31}));
    EXPECT_EQ(
        thrownText([&] { PairingCrypto::computeSASCode(hostPub_, viewerPub_, nV_, Bytes(31)); }),
        text(cryptoerror::InvalidSecretLength{32, 31}));
    // The other arguments are empty, yet the error is about the 16-byte secret, so its length is
    // checked before they matter.
    EXPECT_EQ(thrownText([&] { PairingCrypto::macHostQR(Bytes(16), inviteId, {}, {}, {}, {}); }),
              text(cryptoerror::InvalidSecretLength{32, 16}));
}

TEST_F(PairingCryptoTest, HelloQRErrorPrecedence) {
    const auto good =
        PairingCrypto::makeHelloQR(viewer_, secretS_, inviteId, "Phone", "iPhone", nV_);
    // A well-formed MAC made under another secret, so it decodes and has the right length and only
    // the comparison can refuse it.
    const auto otherMac =
        PairingCrypto::makeHelloQR(viewer_, Bytes(32, 1), inviteId, "Phone", "iPhone", nV_).macV;
    using C = Case<PairHelloQR>;
    // The order is mode, invite, key, nonce, MAC, signature. Text that does not decode counts as 0
    // bytes for the nonce but as a format error for the key. The changed name gets past the MAC,
    // which does not cover it, and fails at the signature.
    const C cases[] = {
        {"code mode", [](auto& h) { h.mode = PairingMode::code; }, cryptoerror::InvalidMAC{}},
        {"another invite", [](auto& h) { h.inviteId = otherInvite; }, cryptoerror::InvalidMAC{}},
        {"key not base64url", [](auto& h) { h.viewerPub = "!"; },
         cryptoerror::InvalidPublicKeyFormat{}},
        {"64-byte key",
         [&](auto& h) { h.viewerPub = Base64URL::encode(std::span(viewerPub_).first(64)); },
         cryptoerror::InvalidPublicKeyLength{65, 64}},
        {"nV not base64url", [](auto& h) { h.nV = "*"; }, cryptoerror::InvalidSecretLength{32, 0}},
        {"31-byte nV", [](auto& h) { h.nV = Base64URL::encode(Bytes(31, 1)); },
         cryptoerror::InvalidSecretLength{32, 31}},
        {"macV not base64url", [](auto& h) { h.macV = "="; }, cryptoerror::InvalidMAC{}},
        {"MAC under another secret", [&](auto& h) { h.macV = otherMac; },
         cryptoerror::InvalidMAC{}},
        {"sigV not base64url", [](auto& h) { h.sigV = "$"; }, cryptoerror::InvalidSignature{}},
        {"name changed", [](auto& h) { h.viewerName = "Other"; }, cryptoerror::InvalidSignature{}},
    };
    expectOrder(good, cases,
                [&](const PairHelloQR& h) { PairingCrypto::verifyHelloQR(h, inviteId, secretS_); });
    // A secret of the wrong length passed by the caller is reported as such, not as a failed MAC.
    EXPECT_EQ(thrownText([&] { PairingCrypto::verifyHelloQR(good, inviteId, Bytes(31)); }),
              text(cryptoerror::InvalidSecretLength{32, 31}));
}

TEST_F(PairingCryptoTest, HostQRErrorPrecedence) {
    const auto good =
        PairingCrypto::makeHostQR(host_, secretS_, inviteId, viewerPub_, nV_, nH_, "Studio", "Mac");
    // A complete reply from another identity that knows the right secret; the row below borrows
    // its key, which is valid in form but does not match the expected device id.
    const auto impostor = PairingCrypto::makeHostQR(stranger_, secretS_, inviteId, viewerPub_, nV_,
                                                    nH_, "Studio", "Mac");
    using C = Case<PairHostMessage>;
    // The device id is compared straight after the key is decoded, ahead of nonce, MAC and
    // signature. The "macH changed" row dereferences macH, so it relies on later rows being
    // applied first: the row that resets macH comes after it.
    const C cases[] = {
        {"another invite", [](auto& m) { m.inviteId = otherInvite; }, cryptoerror::InvalidMAC{}},
        {"key not base64url", [](auto& m) { m.hostPub = "!"; },
         cryptoerror::InvalidPublicKeyFormat{}},
        {"another host's key", [&](auto& m) { m.hostPub = impostor.hostPub; },
         cryptoerror::InvalidDeviceId{}},
        {"nH not base64url", [](auto& m) { m.nH = "*"; }, cryptoerror::InvalidSecretLength{32, 0}},
        {"33-byte nH", [](auto& m) { m.nH = Base64URL::encode(Bytes(33, 1)); },
         cryptoerror::InvalidSecretLength{32, 33}},
        {"no macH", [](auto& m) { m.macH.reset(); }, cryptoerror::InvalidMAC{}},
        {"macH changed", [](auto& m) { m.macH = altered(*m.macH); }, cryptoerror::InvalidMAC{}},
        {"model changed", [](auto& m) { m.hostModel = "Other"; }, cryptoerror::InvalidSignature{}},
    };
    expectOrder(good, cases, [&](const PairHostMessage& m) {
        PairingCrypto::verifyHostQR(m, inviteId, host_.deviceId(), secretS_, viewerPub_, nV_);
    });
}

TEST_F(PairingCryptoTest, HelloCodeErrorPrecedence) {
    const auto good = PairingCrypto::makeHelloCode(viewer_, inviteId, "Tablet", "iPad", nV_);
    using C = Case<PairHelloCode>;
    // With no MAC in this mode, a wrong mode or invite is reported as a bad signature, though
    // still ahead of the key. A changed commitV keeps its 32 bytes, so it passes the length check
    // and fails at the signature.
    const C cases[] = {
        {"qr mode", [](auto& h) { h.mode = PairingMode::qr; }, cryptoerror::InvalidSignature{}},
        {"another invite", [](auto& h) { h.inviteId = otherInvite; },
         cryptoerror::InvalidSignature{}},
        {"key not base64url", [](auto& h) { h.viewerPub = "!"; },
         cryptoerror::InvalidPublicKeyFormat{}},
        {"commitV not base64url", [](auto& h) { h.commitV = "*"; },
         cryptoerror::InvalidCommitment{}},
        {"31-byte commitV", [](auto& h) { h.commitV = Base64URL::encode(Bytes(31, 1)); },
         cryptoerror::InvalidCommitment{}},
        {"commitV changed", [](auto& h) { h.commitV = altered(h.commitV); },
         cryptoerror::InvalidSignature{}},
    };
    expectOrder(good, cases,
                [&](const PairHelloCode& h) { PairingCrypto::verifyHelloCode(h, inviteId); });
}

TEST_F(PairingCryptoTest, HostCodeErrorPrecedence) {
    const auto commitV = PairingCrypto::computeCommitCode(viewerPub_, nV_);
    const auto good =
        PairingCrypto::makeHostCode(host_, inviteId, viewerPub_, commitV, nH_, "Studio", "Mac");
    using C = Case<PairHostMessage>;
    // The same order as for the QR reply, without a MAC step.
    const C cases[] = {
        {"another invite", [](auto& m) { m.inviteId = otherInvite; },
         cryptoerror::InvalidSignature{}},
        {"key not base64url", [](auto& m) { m.hostPub = "!"; },
         cryptoerror::InvalidPublicKeyFormat{}},
        {"another host's key", [&](auto& m) { m.hostPub = stranger_.publicKeyBase64URL(); },
         cryptoerror::InvalidDeviceId{}},
        {"nH not base64url", [](auto& m) { m.nH = "*"; }, cryptoerror::InvalidSecretLength{32, 0}},
        {"sigH changed", [](auto& m) { m.sigH = altered(m.sigH); },
         cryptoerror::InvalidSignature{}},
    };
    expectOrder(good, cases, [&](const PairHostMessage& m) {
        PairingCrypto::verifyHostCode(m, inviteId, host_.deviceId(), viewerPub_, commitV);
    });
    Bytes otherCommit = commitV;
    // The reply is untouched and only the viewer's own commitment differs by one bit, so the
    // failure shows that the host's signature covers the commitment it answered.
    otherCommit[0] ^= 1;
    EXPECT_EQ(thrownText([&] {
                  PairingCrypto::verifyHostCode(good, inviteId, host_.deviceId(), viewerPub_,
                                                otherCommit);
              }),
              text(cryptoerror::InvalidSignature{}));
}

TEST_F(PairingCryptoTest, RevealErrorPrecedence) {
    const auto commitV = PairingCrypto::computeCommitCode(viewerPub_, nV_);
    // Returns the error text for one revealed nonce, with key and commitment held at their correct
    // values.
    auto reveal = [&](std::string text) {
        return thrownText([&] {
            PairingCrypto::verifyRevealCode(PairRevealMessage{std::move(text)}, viewerPub_,
                                            commitV);
        });
    };
    EXPECT_EQ(reveal(Base64URL::encode(nV_)), "<no error>");
    EXPECT_EQ(reveal("not base64url!"), text(cryptoerror::InvalidCommitment{}));
    // The bytes are the right ones but one is missing: the length is checked before the commitment
    // is recomputed.
    EXPECT_EQ(reveal(Base64URL::encode(Bytes(31, 0x76))),
              text(cryptoerror::InvalidSecretLength{32, 31}));
    EXPECT_EQ(reveal(Base64URL::encode(Bytes(32, 0x77))), text(cryptoerror::InvalidCommitment{}));
    // The right nonce fails under another key, because the commitment covers both.
    EXPECT_EQ(thrownText([&] {
                  PairingCrypto::verifyRevealCode(PairRevealMessage{Base64URL::encode(nV_)},
                                                  stranger_.publicKeyX963(), commitV);
              }),
              text(cryptoerror::InvalidCommitment{}));
}

TEST_F(PairingCryptoTest, ConfirmAndAckBindEverything) {
    const auto confirm = PairingCrypto::makeConfirm(host_, inviteId, viewer_.deviceId(),
                                                    AccessLevel::view, false, nV_, nH_);
    EXPECT_EQ(confirm.access, AccessLevel::view);
    // Takes the host nonce as a parameter so that a test can vary what the verifier expects while
    // the message stays valid.
    auto verifyConfirm = [&](const PairConfirmMessage& c, const Bytes& nH) {
        return thrownText([&] {
            PairingCrypto::verifyConfirm(c, inviteId, host_.deviceId(), hostPub_,
                                         viewer_.deviceId(), nV_, nH);
        });
    };
    EXPECT_EQ(verifyConfirm(confirm, nH_), "<no error>");
    // Each row must end in the same error, so the order of checks cannot be seen here. The last
    // two rows show that the access level and the confirm flag are signed: neither can be changed
    // after the host has granted them.
    const std::pair<const char*, std::function<void(PairConfirmMessage&)>> confirmBreaks[] = {
        {"another invite",
         [](auto& c) {
             c.inviteId = otherInvite;
             c.sigC = "!";
         }},
        {"sigC not base64url", [](auto& c) { c.sigC = "!"; }},
        {"access raised", [](auto& c) { c.access = AccessLevel::control; }},
        {"confirm each time flipped", [](auto& c) { c.confirmEachTime = true; }},
    };
    for (const auto& [name, breakIt] : confirmBreaks) {
        auto c = confirm;
        breakIt(c);
        EXPECT_EQ(verifyConfirm(c, nH_), text(cryptoerror::InvalidSignature{})) << name;
    }
    // The message is genuine, but a different host nonce on the verifier's side makes it belong to
    // another exchange.
    EXPECT_EQ(verifyConfirm(confirm, Bytes(32, 0)), text(cryptoerror::InvalidSignature{}));

    const auto ack = PairingCrypto::makeAck(viewer_, inviteId, host_.deviceId(), nV_, nH_);
    auto verifyAck = [&](const PairAckMessage& a, std::string_view hostId) {
        return thrownText([&] {
            PairingCrypto::verifyAck(a, inviteId, hostId, viewer_.deviceId(), viewerPub_, nV_, nH_);
        });
    };
    EXPECT_EQ(verifyAck(ack, host_.deviceId()), "<no error>");
    // The ack names the host it was made for, so it does not verify for another one.
    EXPECT_EQ(verifyAck(ack, stranger_.deviceId()), text(cryptoerror::InvalidSignature{}));
    // A signature that does not decode gives the same error as one that does not match.
    EXPECT_EQ(verifyAck(PairAckMessage{"%"}, host_.deviceId()),
              text(cryptoerror::InvalidSignature{}));
}

}  // namespace
}  // namespace kx
