/*
 * Compares SHA-256 and HMAC-SHA-256 with published results. Each table row carries a name that is
 * printed on a mismatch, and the hex text is decoded before the comparison, so a failure shows
 * bytes. Both functions are called statically and share no state, so rows and tests can run in any
 * order.
 */
#include "crypto/KXHash.hpp"

#include <gtest/gtest.h>

#include "crypto/tests/TestBytes.hpp"

namespace kx {
namespace {

using testbytes::ascii;
using testbytes::hex;
using testbytes::repeated;

struct DigestCase {
    const char* name;
    std::vector<std::uint8_t> message;
    const char* digest;
};

// FIPS 180-4 example messages (NIST CSRC examples).
TEST(KXHash, Sha256MatchesPublishedVectors) {
    // The lengths cover the padding cases. 56 bytes leave no room in the 64-byte block for the
    // marker byte and the 8-byte length (56 + 1 + 8 = 65), so a second block is needed. One
    // million bytes fill exactly 15625 blocks, so the padding gets a block of its own.
    const DigestCase cases[] = {
        {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", ascii("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448 bits", ascii("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"one million a", repeated('a', 1000000),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(KXHash::sha256(c.message), hex(c.digest)) << c.name;
}

struct MacCase {
    const char* name;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    const char* tag;  // a prefix of the 32-byte tag where the vector is truncated
};

// RFC 4231 test cases 1-7 (6 and 7 use a 131-byte key, longer than the 64-byte block).
TEST(KXHash, HmacSha256MatchesRfc4231) {
    // Keys of 4, 20 and 25 bytes are shorter than a block and get padded, while the 131-byte keys
    // take the other path and are hashed first.
    const MacCase cases[] = {
        {"1", repeated(0x0b, 20), ascii("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", ascii("Jefe"), ascii("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5 (truncated)", repeated(0x0c, 20), ascii("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"6", repeated(0xaa, 131), ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeated(0xaa, 131),
         ascii("This is a test using a larger than block-size key and a larger than block-size "
               "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        const auto tag = KXHash::hmacSHA256(c.key, c.data);
        // ASSERT rather than EXPECT, because the slice below would run past the end of a shorter
        // tag.
        ASSERT_EQ(tag.size(), 32u) << c.name;
        const auto expected = hex(c.tag);
        // Compares as many bytes as the row supplies: 16 for case 5 and 32 for the others.
        EXPECT_EQ(std::vector<std::uint8_t>(tag.begin(), tag.begin() + expected.size()), expected)
            << "test case " << c.name;
    }
}

TEST(KXHash, HmacWithEmptyKeyAndEmptyDataIsTheKnownTag) {
    EXPECT_EQ(KXHash::hmacSHA256({}, {}),
              hex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

}  // namespace
}  // namespace kx
