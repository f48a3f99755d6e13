/*
 * Checks seal and open against one published ChaCha20-Poly1305 vector, then against damaged or
 * misshapen inputs. The fixture keeps every input and the expected output as constants, so each
 * test alters a copy of one value while the others stay valid. The two directions refuse
 * differently: seal throws std::invalid_argument for a wrong key or nonce length, while open gives
 * a result that tests false.
 */
#include "crypto/ChaChaPoly.hpp"

#include <gtest/gtest.h>

#include "crypto/tests/TestBytes.hpp"

namespace kx {
namespace {

using testbytes::ascii;
using testbytes::concat;
using testbytes::hex;
using Bytes = std::vector<std::uint8_t>;

// RFC 8439, section 2.8.2.
struct Rfc8439 : ::testing::Test {
    const Bytes key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes nonce = hex("070000004041424344454647");
    const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    const Bytes plaintext = ascii(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    // Ciphertext first, then the 16-byte tag: 114 bytes of plaintext give 130 sealed bytes.
    const Bytes sealed = concat({hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee6"
                                     "2d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67"
                                     "ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585"
                                     "808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"),
                                 hex("1ae10b594f09e26a7e902ecbd0600691")});
};

TEST_F(Rfc8439, SealAndOpenReproduceTheVector) {
    EXPECT_EQ(ChaChaPoly::seal(key, nonce, plaintext, aad), sealed);
    EXPECT_EQ(ChaChaPoly::open(key, nonce, sealed, aad), plaintext);
}

TEST_F(Rfc8439, AnyChangeFailsToOpen) {
    // The stride of 7 reaches both parts: 0 to 112 fall in the ciphertext, 119 and 126 in the tag.
    for (std::size_t i = 0; i < sealed.size(); i += 7) {
        Bytes damaged = sealed;
        damaged[i] ^= 0x01;
        EXPECT_FALSE(ChaChaPoly::open(key, nonce, damaged, aad)) << "byte " << i;
    }
    Bytes otherAad = aad;
    otherAad.back() ^= 0x80;
    Bytes otherNonce = nonce;
    otherNonce[0] ^= 1;
    Bytes otherKey = key;
    otherKey[31] ^= 1;
    EXPECT_FALSE(ChaChaPoly::open(key, nonce, sealed, otherAad));
    EXPECT_FALSE(ChaChaPoly::open(key, otherNonce, sealed, aad));
    EXPECT_FALSE(ChaChaPoly::open(otherKey, nonce, sealed, aad));
    // Fifteen bytes cannot even hold a tag, so this must be refused on length.
    EXPECT_FALSE(ChaChaPoly::open(key, nonce, std::span(sealed).first(15), aad));
}

TEST_F(Rfc8439, EmptyPlaintextIsJustATag) {
    const Bytes tagOnly = ChaChaPoly::seal(key, nonce, {}, {});
    ASSERT_EQ(tagOnly.size(), ChaChaPoly::tagLength);
    // Success with nothing inside is an empty vector, which must stay distinct from a refusal.
    EXPECT_EQ(ChaChaPoly::open(key, nonce, tagOnly, {}), Bytes{});
}

TEST_F(Rfc8439, WrongKeyOrNonceLengthIsRefused) {
    EXPECT_THROW(ChaChaPoly::seal(Bytes(31), nonce, plaintext, aad), std::invalid_argument);
    EXPECT_THROW(ChaChaPoly::seal(key, Bytes(8), plaintext, aad), std::invalid_argument);
    EXPECT_FALSE(ChaChaPoly::open(Bytes(31), nonce, sealed, aad));
    EXPECT_FALSE(ChaChaPoly::open(key, Bytes(8), sealed, aad));
}

}  // namespace
}  // namespace kx
