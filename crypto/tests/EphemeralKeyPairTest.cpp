/*
 * Checks X25519 key agreement against a published vector, between two freshly generated pairs, and
 * on keys it must refuse. Each agreement is computed from both sides, so a mistake in either
 * direction shows. Refusals are compared as text through thrownText and text, which pins the
 * lengths carried by an error as well as its case.
 */
#include "crypto/EphemeralKeyPair.hpp"

#include <gtest/gtest.h>

#include "crypto/tests/CryptoErrorText.hpp"
#include "crypto/tests/TestBytes.hpp"
#include "protocol/Base64URL.hpp"

namespace kx {
namespace {

using testbytes::hex;
using testing::text;
using testing::thrownText;
using Bytes = std::vector<std::uint8_t>;

// RFC 7748, section 6.1.
const Bytes alicePrivate = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
const Bytes alicePublic = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
const Bytes bobPrivate = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
const Bytes bobPublic = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");

TEST(EphemeralKeyPair, ReproducesTheX25519Vector) {
    const EphemeralKeyPair alice(alicePrivate), bob(bobPrivate);
    EXPECT_EQ(alice.publicKeyBytes(), alicePublic);
    EXPECT_EQ(bob.publicKeyBytes(), bobPublic);
    EXPECT_EQ(alice.publicKeyBase64URL(), Base64URL::encode(alicePublic));
    EXPECT_EQ(alice.sharedSecret(bobPublic), shared);
    EXPECT_EQ(bob.sharedSecret(alicePublic), shared);
}

TEST(EphemeralKeyPair, FreshKeysDifferAndAgree) {
    const EphemeralKeyPair a, b;
    // Two random keys match with negligible probability, so equality here would mean that
    // generation is not random.
    EXPECT_NE(a.publicKeyBytes(), b.publicKeyBytes());
    EXPECT_EQ(a.publicKeyBytes().size(), 32u);
    EXPECT_EQ(a.sharedSecret(b.publicKeyBytes()), b.sharedSecret(a.publicKeyBytes()));
}

TEST(EphemeralKeyPair, RefusesBadKeys) {
    // One byte short of the 32 needed. This error carries no lengths, unlike the public key error
    // below.
    EXPECT_EQ(thrownText([] { EphemeralKeyPair(Bytes(31, 1)); }),
              text(cryptoerror::InvalidPrivateKey{}));
    const EphemeralKeyPair pair(alicePrivate);
    EXPECT_EQ(thrownText([&] { pair.sharedSecret(Bytes(31, 9)); }),
              text(cryptoerror::InvalidPublicKeyLength{32, 31}));
    // Session key derivation reports a wrong peer key just as sharedSecret does, expected length
    // first: 33 bytes gives {32, 33}.
    EXPECT_EQ(thrownText([&] {
                  pair.deriveSessionKeys(Bytes(33, 9), "s", "v", "h", alicePublic, bobPublic, {});
              }),
              text(cryptoerror::InvalidPublicKeyLength{32, 33}));
    // A low-order point gives the all-zero secret: the key agreement's own error passes through.
    EXPECT_THROW(pair.sharedSecret(Bytes(32, 0)), KeyAgreementError);
}

}  // namespace
}  // namespace kx
