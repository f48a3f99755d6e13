/*
 * Checks HKDF over SHA-256 against published vectors, then two properties of the output length: a
 * shorter result is a prefix of a longer one, and lengths outside 1 to 255 * 32 are refused.
 */
#include "crypto/KXHKDF.hpp"

#include <gtest/gtest.h>

#include "crypto/tests/TestBytes.hpp"

namespace kx {
namespace {

using testbytes::hex;
using Bytes = std::vector<std::uint8_t>;

// Gives from, from + 1 and so on, wrapping past 0xff. The longest run in the table, counting(0xb0,
// 80), ends exactly at 0xff.
Bytes counting(std::uint8_t from, std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
    return out;
}

// RFC 5869, appendix A: the three SHA-256 cases.
TEST(KXHKDF, ReproducesThePublishedSHA256Vectors) {
    struct Vector {
        Bytes ikm, salt, info;
        const char* okm;
    };
    const Vector vectors[] = {
        {Bytes(22, 0x0b), counting(0x00, 13), counting(0xf0, 10),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
         "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& v : vectors) {
        const Bytes expected = hex(v.okm);
        // The vector sets the requested length: 42 or 82 bytes, so two or three 32-byte blocks,
        // the last one cut.
        EXPECT_EQ(KXHKDF::sha256(v.ikm, v.salt, v.info, expected.size()), expected) << v.okm;
    }
}

TEST(KXHKDF, ShorterOutputIsAPrefix) {
    const Bytes ikm(32, 7), salt(32, 9), info = testbytes::ascii("kx/v1/session-keys");
    const Bytes full = KXHKDF::sha256(ikm, salt, info, 128);
    const Bytes part = KXHKDF::sha256(ikm, salt, info, 40);
    // 40 bytes end inside the second block, so the cut is tested too.
    EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin()));
    EXPECT_THROW(KXHKDF::sha256(ikm, salt, info, 0), std::invalid_argument);
    // HKDF numbers its blocks with one byte, so 8160 bytes is the limit and 8161 must throw.
    EXPECT_THROW(KXHKDF::sha256(ikm, salt, info, 255 * 32 + 1), std::invalid_argument);
}

}  // namespace
}  // namespace kx
