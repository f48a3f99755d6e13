/*
 * Checks the signed connect request, accept and reject messages and the session key derivation
 * shared by a viewer and a host. Expected records are rebuilt here with field and concat, apart
 * from the code under test, so a changed label, field order or length prefix shows up as a
 * mismatch. The message tests make one valid signed message, confirm that it verifies, then damage
 * copies of it and compare the text of the thrown error, which also pins which check comes first.
 * The key tests compare both sides' results, the exact HKDF layout and the effect of changing the
 * inputs.
 */
#include "crypto/SessionHandshakeCrypto.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/EphemeralKeyPair.hpp"
#include "crypto/KXHKDF.hpp"
#include "crypto/KXHash.hpp"
#include "crypto/tests/CryptoErrorText.hpp"
#include "crypto/tests/TestBytes.hpp"
#include "protocol/Base64URL.hpp"

namespace kx {
namespace {

using testbytes::ascii;
using testbytes::concat;
using testbytes::hex;
using testing::text;
using testing::thrownText;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t now = 1767225600000;

// The first canonical vector of the SessionGrants tests: its text is what gets signed and hashed.
const SessionGrants allGranted{AccessLevel::control, true, true, true};
// Written out by hand rather than produced by the grants code, so it has to be edited together
// with allGranted above.
constexpr const char* allGrantedText = "access=control;mic=1;clipboard=1;files=1";

// Puts a four-byte big-endian length before the bytes: "-7" becomes 00 00 00 02 2d 37. The length
// keeps neighbouring fields apart, so "ab" then "c" differs from "a" then "bc".
Bytes field(std::string_view s) {
    const auto n = static_cast<std::uint32_t>(s.size());
    return concat(
        {{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)},
         ascii(s)});
}
// The view is built with an explicit size, so zero bytes inside a key do not end it early. A
// 32-byte key gets the prefix 00 00 00 20.
Bytes field(const Bytes& b) {
    return field(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// GoogleTest builds a new fixture for each test, so identities and ephemeral pairs are fresh every
// time and no test may expect fixed key bytes or device ids.
class SessionHandshakeCryptoTest : public ::testing::Test {
  protected:
    const DeviceIdentity viewer_ = DeviceIdentity::generateSoftware();
    const DeviceIdentity host_ = DeviceIdentity::generateSoftware();
    // A well-formed key that belongs to neither side, for the cases where a valid key of the wrong
    // device is given.
    const DeviceIdentity stranger_ = DeviceIdentity::generateSoftware();
    const EphemeralKeyPair viewerPair_, hostPair_;
    // Members are initialised in declaration order, so the pairs must stay declared above the
    // bytes taken from them.
    const Bytes ePubV_ = viewerPair_.publicKeyBytes();
    const Bytes ePubH_ = hostPair_.publicKeyBytes();
    const std::string sessionId_ = "0123456789abcdef0123456789abcdef";
};

// One-letter ids and constant-filled keys make each field's position visible. The negative time
// shows that it is signed as decimal text with its sign, not as a binary integer.
TEST_F(SessionHandshakeCryptoTest, RecordsHaveTheirFieldOrders) {
    const Bytes a(32, 0xaa), b(32, 0xbb);
    EXPECT_EQ(SessionHandshakeCrypto::tbsConnectRequest("s", "v", "h", a, -7, ConnectPurpose::test),
              concat({field("kx/v1/connect/req"), field("s"), field("v"), field("h"), field(a),
                      field("-7"), field("test")}));
    // The sender comes first: host before viewer here, viewer before host in the request. Both
    // ephemeral keys are covered, the viewer's first.
    EXPECT_EQ(SessionHandshakeCrypto::tbsConnectAccept("s", "h", "v", a, b, allGranted, 5),
              concat({field("kx/v1/connect/acc"), field("s"), field("h"), field("v"), field(a),
                      field(b), field(allGrantedText), field("5")}));
    EXPECT_EQ(
        SessionHandshakeCrypto::tbsConnectReject("s", "h", "v", SessionEndReason::notPaired, 0),
        concat({field("kx/v1/connect/rej"), field("s"), field("h"), field("v"), field("not_paired"),
                field("0")}));
    // The transcript holds no time, and it lists the viewer before the host whichever side
    // computes it, so both sides reach the same hash.
    EXPECT_EQ(SessionHandshakeCrypto::transcriptHash("s", "v", "h", a, b, allGranted),
              KXHash::sha256(concat({field("kx/v1/transcript"), field("s"), field("v"), field("h"),
                                     field(a), field(b), field(allGrantedText)})));
}

// Each side passes the other's public key first and then the same context arguments in the same
// viewer, host order. Swapping the ids or keys on one side only would give it different keys.
TEST_F(SessionHandshakeCryptoTest, HostAndViewerDeriveTheSameKeys) {
    const auto hostKeys = hostPair_.deriveSessionKeys(ePubV_, sessionId_, viewer_.deviceId(),
                                                      host_.deviceId(), ePubV_, ePubH_, allGranted);
    const auto viewerKeys = viewerPair_.deriveSessionKeys(
        ePubH_, sessionId_, viewer_.deviceId(), host_.deviceId(), ePubV_, ePubH_, allGranted);
    EXPECT_EQ(hostKeys, viewerKeys);
    for (const Bytes* key : {&hostKeys.kVH, &hostKeys.kHV, &hostKeys.kPath, &hostKeys.kSpare})
        EXPECT_EQ(key->size(), 32u);
    EXPECT_NE(hostKeys.kVH, hostKeys.kHV);

    // The tag is its own HMAC under kPath, not a block of the HKDF output.
    Bytes tag = KXHash::hmacSHA256(hostKeys.kPath, ascii("kx/v1/conn-tag"));
    // HMAC-SHA256 yields 32 bytes; the tag is the first 8 of them.
    tag.resize(8);
    EXPECT_EQ(hostKeys.connTag, tag);
}

// Agreement between the two sides would survive a swap of two blocks made in the shared code, so
// this test pins the layout with a fixed secret: 128 bytes of output cut into kVH at 0, kHV at 32,
// kPath at 64 and kSpare at 96.
TEST_F(SessionHandshakeCryptoTest, KeysAreTheHKDFBlocksInOrder) {
    const Bytes secret(32, 0x42), a(32, 0xaa), b(32, 0xbb);
    const auto keys =
        SessionHandshakeCrypto::deriveSessionKeys(secret, "s", "v", "h", a, b, allGranted);
    const Bytes okm = KXHKDF::sha256(
        secret, SessionHandshakeCrypto::transcriptHash("s", "v", "h", a, b, allGranted),
        ascii("kx/v1/session-keys"), 128);
    EXPECT_EQ(concat({keys.kVH, keys.kHV, keys.kPath, keys.kSpare}), okm);
    // The error carries the expected length first and the actual one second: 32 wanted, 16 given.
    EXPECT_EQ(thrownText([&] {
                  SessionHandshakeCrypto::deriveSessionKeys(Bytes(16), "s", "v", "h", a, b, {});
              }),
              text(cryptoerror::InvalidSecretLength{32, 16}));
}

// Every entry is compared with the same base, and all four keys and the tag must differ, so an
// input that reached only some of the outputs would fail here.
TEST_F(SessionHandshakeCryptoTest, ChangingAnyInputChangesEveryKey) {
    struct Inputs {
        Bytes secret = Bytes(32, 0x42);
        std::string sessionId = "s", viewerId = "v", hostId = "h";
        Bytes ePubV = Bytes(32, 0xaa), ePubH = Bytes(32, 0xbb);
        SessionGrants grants = allGranted;
    };
    auto derive = [](const Inputs& in) {
        return SessionHandshakeCrypto::deriveSessionKeys(in.secret, in.sessionId, in.viewerId,
                                                         in.hostId, in.ePubV, in.ePubH, in.grants);
    };
    const SessionKeys base = derive({});
    // Most entries alter one input by the smallest step, such as a single bit. The swap keeps the
    // same two id values and changes only their places, which shows that position counts as well
    // as content.
    const std::pair<const char*, std::function<void(Inputs&)>> changes[] = {
        {"secret", [](Inputs& in) { in.secret[31] ^= 1; }},
        {"sessionId", [](Inputs& in) { in.sessionId = "t"; }},
        {"viewerId", [](Inputs& in) { in.viewerId = "w"; }},
        {"hostId", [](Inputs& in) { in.hostId = "i"; }},
        {"ePubV", [](Inputs& in) { in.ePubV[0] ^= 1; }},
        {"ePubH", [](Inputs& in) { in.ePubH[0] ^= 1; }},
        {"ids swapped", [](Inputs& in) { std::swap(in.viewerId, in.hostId); }},
        {"access", [](Inputs& in) { in.grants.access = AccessLevel::view; }},
        {"mic", [](Inputs& in) { in.grants.mic = false; }},
        {"clipboard", [](Inputs& in) { in.grants.clipboard = false; }},
        {"files", [](Inputs& in) { in.grants.files = false; }},
    };
    for (const auto& [name, change] : changes) {
        // Starts from the defaults on each pass; otherwise the changes would pile up and an input
        // without effect could hide behind an earlier one.
        Inputs in;
        change(in);
        const SessionKeys keys = derive(in);
        EXPECT_NE(keys.kVH, base.kVH) << name;
        EXPECT_NE(keys.kHV, base.kHV) << name;
        EXPECT_NE(keys.kPath, base.kPath) << name;
        EXPECT_NE(keys.kSpare, base.kSpare) << name;
        EXPECT_NE(keys.connTag, base.connTag) << name;
    }
}

// Verification returns the decoded ephemeral key, so a success is checked against the original
// bytes and not just by the absence of an error.
TEST_F(SessionHandshakeCryptoTest, RequestRoundTripAndChecksInOrder) {
    const auto request = SessionHandshakeCrypto::makeConnectRequest(
        viewer_, sessionId_, host_.deviceId(), ePubV_, now, ConnectPurpose::session, true);
    EXPECT_EQ(request.viewerId, viewer_.deviceId());
    EXPECT_EQ(request.ePubV, Base64URL::encode(ePubV_));
    EXPECT_EQ(request.forceTakeover, true);
    EXPECT_EQ(SessionHandshakeCrypto::verifyConnectRequest(request, host_.deviceId(),
                                                           viewer_.publicKeyX963()),
              ePubV_);
    EXPECT_EQ(thrownText([&] {
                  SessionHandshakeCrypto::makeConnectRequest(viewer_, sessionId_, "h", Bytes(31),
                                                             now, ConnectPurpose::session, {});
              }),
              text(cryptoerror::InvalidPublicKeyLength{32, 31}));

    // A case may alter the message, the verification key or both; the rest stays valid, so the
    // expected error has one cause.
    struct Case {
        const char* name;
        std::function<void(ConnectRequestMessage&, Bytes& key)> breakIt;
        KXCryptoError expected;
    };
    // The order of checks shows in the chosen errors. A 64-byte key could not match the viewer id
    // either, yet its length is reported. A bad hostId or ePubV also alters signed data, yet the
    // specific error appears instead of InvalidSignature. A signature that cannot be decoded
    // counts as InvalidSignature, not as a format error.
    const Case cases[] = {
        {"another host", [](auto& r, auto&) { r.hostId = "ffffffffffffffffffffffffffffffff"; },
         cryptoerror::InvalidDeviceId{}},
        {"64-byte key", [](auto&, Bytes& k) { k.resize(64); },
         cryptoerror::InvalidPublicKeyLength{65, 64}},
        {"viewer id of another key", [&](auto&, Bytes& k) { k = stranger_.publicKeyX963(); },
         cryptoerror::InvalidDeviceId{}},
        {"ePubV not base64url", [](auto& r, auto&) { r.ePubV = "a="; },
         cryptoerror::InvalidPublicKeyFormat{}},
        {"31-byte ePubV", [](auto& r, auto&) { r.ePubV = Base64URL::encode(Bytes(31, 1)); },
         cryptoerror::InvalidPublicKeyFormat{}},
        {"sigR not base64url", [](auto& r, auto&) { r.sigR = "*"; },
         cryptoerror::InvalidSignature{}},
        {"purpose changed", [](auto& r, auto&) { r.purpose = ConnectPurpose::test; },
         cryptoerror::InvalidSignature{}},
        {"ts changed", [](auto& r, auto&) { r.ts += 1; }, cryptoerror::InvalidSignature{}},
        {"sessionId changed", [](auto& r, auto&) { r.sessionId[0] = 'f'; },
         cryptoerror::InvalidSignature{}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto broken = request;
        Bytes key = viewer_.publicKeyX963();
        cases[i].breakIt(broken, key);
        EXPECT_EQ(thrownText([&] {
                      SessionHandshakeCrypto::verifyConnectRequest(broken, host_.deviceId(), key);
                  }),
                  text(cases[i].expected))
            << cases[i].name;
    }

    // forceTakeover is carried but not signed.
    auto flipped = request;
    // The request was made with true, so clearing the flag is a real change to the message.
    flipped.forceTakeover = std::nullopt;
    EXPECT_NO_THROW(SessionHandshakeCrypto::verifyConnectRequest(flipped, host_.deviceId(),
                                                                 viewer_.publicKeyX963()));
}

TEST_F(SessionHandshakeCryptoTest, AcceptRoundTripAndChecksInOrder) {
    const auto accept = SessionHandshakeCrypto::makeConnectAccept(
        host_, sessionId_, viewer_.deviceId(), ePubV_, ePubH_, allGranted, now);
    EXPECT_EQ(accept.grants, allGranted);
    // Fixes what the viewer expects and leaves ePubV open, because the last check below verifies
    // an unchanged message against another viewer key.
    auto verify = [&](const ConnectAcceptMessage& a, const Bytes& ePubV) {
        return SessionHandshakeCrypto::verifyConnectAccept(
            a, sessionId_, host_.deviceId(), host_.publicKeyX963(), viewer_.deviceId(), ePubV);
    };
    EXPECT_EQ(verify(accept, ePubV_), ePubH_);

    // Both keys are too short, with 31 and 30 bytes; the reported 31 shows that ePubV is checked
    // first.
    EXPECT_EQ(thrownText([&] {
                  SessionHandshakeCrypto::makeConnectAccept(host_, sessionId_, "v", Bytes(31),
                                                            Bytes(30), allGranted, now);
              }),
              text(cryptoerror::InvalidPublicKeyLength{32, 31}));
    EXPECT_EQ(thrownText([&] {
                  SessionHandshakeCrypto::makeConnectAccept(host_, sessionId_, "v", ePubV_,
                                                            Bytes(31), allGranted, now);
              }),
              text(cryptoerror::InvalidPublicKeyLength{32, 31}));

    // Listed in the order in which verification must notice them, and paired by index with the
    // expected errors below, so both arrays have to be changed together.
    const std::pair<const char*, std::function<void(ConnectAcceptMessage&)>> breaks[] = {
        {"another session", [](auto& a) { a.sessionId = "x"; }},
        {"31-byte ePubH", [](auto& a) { a.ePubH = Base64URL::encode(Bytes(31, 2)); }},
        {"sigA not base64url", [](auto& a) { a.sigA = "!"; }},
        {"grants changed", [](auto& a) { a.grants.files = false; }},
    };
    const KXCryptoError expected[] = {
        cryptoerror::SessionIdMismatch{}, cryptoerror::InvalidPublicKeyFormat{},
        cryptoerror::InvalidSignature{}, cryptoerror::InvalidSignature{}};
    for (std::size_t i = 0; i < std::size(breaks); ++i) {
        auto broken = accept;
        // Applies this break and all later ones. At i = 0 all four are present and the session
        // mismatch must win; at i = 3 only the changed grants remain. A check moved ahead of an
        // earlier one would report the wrong error.
        for (std::size_t j = i; j < std::size(breaks); ++j) breaks[j].second(broken);
        EXPECT_EQ(thrownText([&] { verify(broken, ePubV_); }), text(expected[i]))
            << breaks[i].first;
    }
    // The message is intact, but the signature covers the viewer's ephemeral key, so an accept
    // made for one key does not verify for another.
    Bytes otherEPubV = ePubV_;
    otherEPubV[0] ^= 1;
    EXPECT_EQ(thrownText([&] { verify(accept, otherEPubV); }),
              text(cryptoerror::InvalidSignature{}));
}

TEST_F(SessionHandshakeCryptoTest, RejectRoundTripAndChecks) {
    const auto reject = SessionHandshakeCrypto::makeConnectReject(
        host_, sessionId_, viewer_.deviceId(), SessionEndReason::busy, now, "Office Mac");
    EXPECT_EQ(reject.activePeerName, "Office Mac");
    auto verify = [&](const ConnectRejectMessage& r) {
        SessionHandshakeCrypto::verifyConnectReject(r, sessionId_, host_.deviceId(),
                                                    host_.publicKeyX963(), viewer_.deviceId());
    };
    // thrownText gives this fixed text when the call returns normally.
    EXPECT_EQ(thrownText([&] { verify(reject); }), "<no error>");

    // The peer name lies outside the signed record, so changing it leaves the signature valid.
    auto unsignedName = reject;
    unsignedName.activePeerName = "Someone else";
    EXPECT_EQ(thrownText([&] { verify(unsignedName); }), "<no error>");

    // Session id and signature are both broken, so the mismatch error proves that the session is
    // compared first.
    auto otherSession = reject;
    otherSession.sessionId = "x";
    otherSession.sigJ = "!";
    EXPECT_EQ(thrownText([&] { verify(otherSession); }), text(cryptoerror::SessionIdMismatch{}));
    auto badText = reject;
    badText.sigJ = "!";
    EXPECT_EQ(thrownText([&] { verify(badText); }), text(cryptoerror::InvalidSignature{}));
    auto otherReason = reject;
    otherReason.reason = SessionEndReason::denied;
    EXPECT_EQ(thrownText([&] { verify(otherReason); }), text(cryptoerror::InvalidSignature{}));
    // The wrong key surfaces as a failed signature here, while verifyConnectRequest reports
    // InvalidDeviceId for a key that does not fit the id.
    EXPECT_EQ(thrownText([&] {
                  SessionHandshakeCrypto::verifyConnectReject(reject, sessionId_, host_.deviceId(),
                                                              stranger_.publicKeyX963(),
                                                              viewer_.deviceId());
              }),
              text(cryptoerror::InvalidSignature{}));
}

}  // namespace
}  // namespace kx
