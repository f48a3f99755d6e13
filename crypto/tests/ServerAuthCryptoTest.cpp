/*
 * Tests how a server proves its identity by signing a record of server id, client nonce, device id
 * and timestamp. makeResponse builds and signs the response, and verifyResponse checks it against
 * the expected server id, nonce and time, returning the public key on success. The fixture holds
 * one good response, and tests alter copies of it or sign new ones. The checks run in a fixed
 * order: nonce length, clock skew, key format and length, device id, signature.
 */
#include "crypto/ServerAuthCrypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "crypto/KXCryptoError.hpp"
#include "crypto/tests/TestBytes.hpp"
#include "protocol/Base64URL.hpp"

namespace kx {
namespace {

using testbytes::ascii;
using testbytes::concat;
using testbytes::hex;
using Bytes = std::vector<std::uint8_t>;

// A fixed time in milliseconds, passed in explicitly so that results do not depend on the real
// clock.
constexpr std::int64_t now = 1767225600000;
constexpr std::int64_t skew = ServerAuthCrypto::defaultMaxClockSkewMs;

class ServerAuthCryptoTest : public ::testing::Test {
  protected:
    // Returns the error so that tests can compare it by value. If verification unexpectedly
    // succeeds, it records a failure and returns an error that no test here expects, so the
    // caller's comparison fails too.
    KXCryptoError verifyError(const ServerAuthResponse& response, std::string_view serverId,
                              const Bytes& nonce, std::int64_t nowMs = now) {
        try {
            ServerAuthCrypto::verifyResponse(response, serverId, nonce, nowMs, skew);
        } catch (const KXCryptoError& e) {
            return e;
        }
        ADD_FAILURE() << "verified";
        return KXCryptoError(cryptoerror::RandomGenerationFailed{});
    }

    // Two separate identities, so that a key or signature from other_ is well formed but belongs
    // to the wrong device.
    const DeviceIdentity identity_ = DeviceIdentity::generateSoftware();
    const DeviceIdentity other_ = DeviceIdentity::generateSoftware();
    const Bytes nonce_ = Bytes(32, 0xa5);
    // Declared after identity_ and nonce_, because its initialiser reads both.
    const ServerAuthResponse response_ =
        ServerAuthCrypto::makeResponse(identity_, "srv-1", nonce_, now);
};

TEST_F(ServerAuthCryptoTest, RecordIsTheLabelledFourFields) {
    const Bytes nonce(32, 0x01);
    // Each part is preceded by its length as four big-endian bytes: 0x11 = 17 for the label, 0x20
    // = 32 for the nonce. The timestamp is written as decimal text, so -5 takes two bytes. The
    // length prefixes keep neighbouring fields from running into each other.
    EXPECT_EQ(ServerAuthCrypto::tbs("s1", nonce, "d", -5),
              concat({hex("00000011"), ascii("kx/v1/server-auth"), hex("00000002"), ascii("s1"),
                      hex("00000020"), nonce, hex("00000001"), ascii("d"), hex("00000002"),
                      ascii("-5")}));
}

TEST_F(ServerAuthCryptoTest, ResponseCarriesTheIdentityAndVerifies) {
    EXPECT_EQ(response_.deviceId, identity_.deviceId());
    EXPECT_EQ(response_.publicKey, identity_.publicKeyBase64URL());
    EXPECT_EQ(response_.ts, now);
    const Bytes signature = Base64URL::decode(response_.sig);
    ASSERT_EQ(signature.size(), 64u);
    // Checks the signature directly against the record, so the test does not rest on
    // verifyResponse alone.
    EXPECT_TRUE(DeviceIdentity::verify(
        signature, ServerAuthCrypto::tbs("srv-1", nonce_, identity_.deviceId(), now),
        identity_.publicKeyX963()));
    EXPECT_EQ(ServerAuthCrypto::verifyResponse(response_, "srv-1", nonce_, now, skew),
              identity_.publicKeyX963());
}

TEST_F(ServerAuthCryptoTest, MakeResponseRefusesANonceOfAnotherLength) {
    // The nonce must be exactly 32 bytes: one less, one more and empty are all refused.
    for (std::size_t length : {31u, 33u, 0u}) {
        try {
            ServerAuthCrypto::makeResponse(identity_, "srv-1", Bytes(length, 1), now);
            ADD_FAILURE() << length;
        } catch (const KXCryptoError& e) {
            EXPECT_EQ(e, KXCryptoError(cryptoerror::InvalidSecretLength{32, int(length)}));
        }
    }
}

TEST_F(ServerAuthCryptoTest, ClockSkewBoundaryIsInclusive) {
    // A difference of exactly skew passes in both directions; one millisecond more, below, does
    // not.
    for (std::int64_t ts : {now - skew, now + skew}) {
        const auto response = ServerAuthCrypto::makeResponse(identity_, "srv-1", nonce_, ts);
        EXPECT_NO_THROW(ServerAuthCrypto::verifyResponse(response, "srv-1", nonce_, now, skew));
    }
    for (std::int64_t ts : {now - skew - 1, now + skew + 1}) {
        const auto response = ServerAuthCrypto::makeResponse(identity_, "srv-1", nonce_, ts);
        EXPECT_EQ(verifyError(response, "srv-1", nonce_),
                  KXCryptoError(cryptoerror::ClockSkewExceeded{}));
    }
    // The largest time minus the smallest does not fit in 64 signed bits; wrapped, it would be -1
    // and look like a tiny skew. The signature no longer matches this timestamp, but the skew
    // check comes first.
    auto farPast = response_;
    farPast.ts = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(verifyError(farPast, "srv-1", nonce_, std::numeric_limits<std::int64_t>::max()),
              KXCryptoError(cryptoerror::ClockSkewExceeded{}));
}

// Each row breaks one step; with every later step broken as well, the row's own error wins.
TEST_F(ServerAuthCryptoTest, VerifyChecksRunInOrder) {
    // The device id is compared exactly, so a change of letter case alone is refused.
    std::string upperId = response_.deviceId;
    std::transform(upperId.begin(), upperId.end(), upperId.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const Bytes signature = Base64URL::decode(response_.sig);
    // Still valid base64url, but one byte short of the 64-byte signature.
    const std::string shortSig = Base64URL::encode(std::span(signature).first(63));
    // A genuine signature over the same server id, nonce and time, but made with the other key.
    const std::string otherSig = ServerAuthCrypto::makeResponse(other_, "srv-1", nonce_, now).sig;

    struct Case {
        const char* name;
        std::function<void(ServerAuthResponse&, std::string& serverId, Bytes& nonce)> breakIt;
        KXCryptoError expected;
    };
    // Rows must stay in the order of the checks in verifyResponse, because the loop below treats
    // each following row as a later step. The last rows share InvalidSignature, so their order
    // among themselves does not show in the result.
    const Case cases[] = {
        {"31-byte nonce", [](auto&, auto&, Bytes& n) { n.resize(31); },
         cryptoerror::InvalidSecretLength{32, 31}},
        {"clock skew", [](ServerAuthResponse& r, auto&, auto&) { r.ts = now - skew - 1; },
         cryptoerror::ClockSkewExceeded{}},
        {"key not base64url", [](ServerAuthResponse& r, auto&, auto&) { r.publicKey += "="; },
         cryptoerror::InvalidPublicKeyFormat{}},
        {"64-byte key",
         [&](ServerAuthResponse& r, auto&, auto&) {
             r.publicKey = Base64URL::encode(std::span(identity_.publicKeyX963()).first(64));
         },
         cryptoerror::InvalidPublicKeyLength{65, 64}},
        {"another device's key",
         [&](ServerAuthResponse& r, auto&, auto&) { r.publicKey = other_.publicKeyBase64URL(); },
         cryptoerror::InvalidDeviceId{}},
        {"upper-case device id", [&](ServerAuthResponse& r, auto&, auto&) { r.deviceId = upperId; },
         cryptoerror::InvalidDeviceId{}},
        {"signature not base64url", [](ServerAuthResponse& r, auto&, auto&) { r.sig = "*"; },
         cryptoerror::InvalidSignature{}},
        {"63-byte signature", [&](ServerAuthResponse& r, auto&, auto&) { r.sig = shortSig; },
         cryptoerror::InvalidSignature{}},
        {"another server id", [](auto&, std::string& s, auto&) { s = "srv-2"; },
         cryptoerror::InvalidSignature{}},
        {"another nonce", [](auto&, auto&, Bytes& n) { n[0] ^= 1; },
         cryptoerror::InvalidSignature{}},
        {"signed by another key", [&](ServerAuthResponse& r, auto&, auto&) { r.sig = otherSig; },
         cryptoerror::InvalidSignature{}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Fresh copies for each row, so changes do not carry over from the one before.
        ServerAuthResponse response = response_;
        std::string serverId = "srv-1";
        Bytes nonce = nonce_;
        cases[i].breakIt(response, serverId, nonce);
        EXPECT_EQ(verifyError(response, serverId, nonce), cases[i].expected) << cases[i].name;

        for (std::size_t later = i + 1; later < std::size(cases); ++later)
            cases[later].breakIt(response, serverId, nonce);
        // For "key not base64url", later rows replace publicKey with well-formed text, so the "="
        // has to be appended again to restore the fault.
        cases[i].breakIt(response, serverId, nonce);  // a later row may rewrite the same field
        EXPECT_EQ(verifyError(response, serverId, nonce), cases[i].expected)
            << cases[i].name << " with every later step broken too";
    }
}

}  // namespace
}  // namespace kx
