/*
 * Pins what callers can observe of the error type: equality, which needs the same case and the
 * same carried values, and the text of what(), which names the case and lists its values.
 */
#include "crypto/KXCryptoError.hpp"

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(KXCryptoError, EqualityIsCaseAndCarriedValues) {
    const KXCryptoError short64(cryptoerror::InvalidPublicKeyLength{65, 64});
    EXPECT_EQ(short64, KXCryptoError(cryptoerror::InvalidPublicKeyLength{65, 64}));
    EXPECT_NE(short64, KXCryptoError(cryptoerror::InvalidPublicKeyLength{65, 33}));
    // The numbers match those of short64, so only the case can tell these two apart.
    EXPECT_NE(short64, KXCryptoError(cryptoerror::InvalidSecretLength{65, 64}));
    EXPECT_EQ(KXCryptoError(cryptoerror::PeerRevoked{}), KXCryptoError(cryptoerror::PeerRevoked{}));
    EXPECT_NE(KXCryptoError(cryptoerror::PeerRevoked{}),
              KXCryptoError(cryptoerror::PeerNotPaired{}));
}

TEST(KXCryptoError, DescribesCaseAndValues) {
    EXPECT_STREQ(KXCryptoError(cryptoerror::InvalidPublicKeyLength{65, 64}).what(),
                 "KXCryptoError.invalidPublicKeyLength(expected: 65, actual: 64)");
    EXPECT_STREQ(KXCryptoError(cryptoerror::KeychainError{-25308}).what(),
                 "KXCryptoError.keychainError(status: -25308)");
    EXPECT_STREQ(KXCryptoError(cryptoerror::UnsupportedRelayTokenVersion{2}).what(),
                 "KXCryptoError.unsupportedRelayTokenVersion(version: 2)");
    EXPECT_STREQ(KXCryptoError(cryptoerror::InvalidSignature{}).what(),
                 "KXCryptoError.invalidSignature");
    // This is 2^64 - 1, which would print as -1 if it passed through a signed type.
    EXPECT_STREQ(KXCryptoError(cryptoerror::SendSequenceExhausted{18446744073709551615u}).what(),
                 "KXCryptoError.sendSequenceExhausted(nextSendSeq: 18446744073709551615)");
    // Adding or removing an alternative breaks this count, even when no other assertion names it.
    EXPECT_EQ(std::variant_size_v<KXCryptoError::Case>, 29u);
}

}  // namespace
}  // namespace kx
