/*
 * Covers minting and verifying relay tokens, which are 38 bytes of claims followed by a 16-byte
 * truncated HMAC over them. Verification is tested in layers: the token length first, then the
 * tag, and after that the contents of the claims and the caller's optional expectations. Tests
 * either damage the token minted by the fixture or, to get past the tag, edit its claims and
 * recompute the tag with resealed().
 */
#include "crypto/RelayToken.hpp"

#include <gtest/gtest.h>

#include "crypto/KXHash.hpp"
#include "crypto/tests/CryptoErrorText.hpp"
#include "crypto/tests/TestBytes.hpp"

namespace kx {
namespace {

using testbytes::ascii;
using testbytes::concat;
using testbytes::hex;
using testing::text;
using testing::thrownText;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t expiry = 1767225600;

class RelayTokenTest : public ::testing::Test {
  protected:
    // Must be declared before token_, whose initialiser mints with this key.
    const Bytes key_ = Bytes(32, 0x6b);
    const Bytes token_ = RelayToken::mint(0x0102030405060708, RelayRole::host, "dev-1", "sess-1",
                                          expiry, 0x1122334455667788, key_);

    // A token with the given claim bytes and a correct tag.
    Bytes resealed(Bytes claims) const {
        // Uses the same key and truncation as mint, so altered claims still pass the tag check and
        // reach the checks behind it.
        Bytes tag = KXHash::hmacSHA256(key_, claims);
        tag.resize(16);
        return concat({claims, tag});
    }
};

TEST_F(RelayTokenTest, LayoutIsTheClaimsThenTheirTag) {
    const Bytes claims =
        concat({hex("01"), hex("0102030405060708"), hex("02"), RelayToken::idHash("dev-1"),
                RelayToken::idHash("sess-1"), hex("6955b900"), hex("1122334455667788")});
    // 1 version + 8 allocation id + 1 role + 8 device hash + 8 session hash + 4 expiry + 8 final
    // bytes = 38, with integers big-endian.
    ASSERT_EQ(claims.size(), RelayToken::claimsLength);
    EXPECT_EQ(token_, resealed(claims));
    Bytes digest = KXHash::sha256(ascii("dev-1"));
    digest.resize(8);
    EXPECT_EQ(RelayToken::idHash("dev-1"), digest);
}

TEST_F(RelayTokenTest, RoundTripGivesTheClaims) {
    const auto claims = RelayToken::verify(token_, key_, expiry - 1, RelayRole::host,
                                           std::string_view("dev-1"), std::string_view("sess-1"));
    EXPECT_EQ(claims,
              (RelayTokenClaims{1, 0x0102030405060708, RelayRole::host, RelayToken::idHash("dev-1"),
                                RelayToken::idHash("sess-1"), expiry, 0x1122334455667788}));
    // No expectations: any valid, unexpired token passes.
    EXPECT_EQ(RelayToken::verify(token_, key_, 0), claims);
}

TEST_F(RelayTokenTest, ExpiryIsExclusive) {
    // The last accepted time is expiry - 1; at expiry itself the token is refused.
    EXPECT_EQ(thrownText([&] { RelayToken::verify(token_, key_, expiry - 1); }), "<no error>");
    EXPECT_EQ(thrownText([&] { RelayToken::verify(token_, key_, expiry); }),
              text(cryptoerror::RelayTokenExpired{}));
}

TEST_F(RelayTokenTest, KeyLengthRules) {
    // 32 bytes is a minimum, not an exact size: mint and verify both refuse 31, while 64 works
    // below.
    EXPECT_EQ(thrownText([] { RelayToken::mint(1, RelayRole::viewer, "d", "s", 1, 1, Bytes(31)); }),
              text(cryptoerror::InvalidSecretLength{32, 31}));
    EXPECT_EQ(thrownText([&] { RelayToken::verify(token_, Bytes(31, 0x6b), 0); }),
              text(cryptoerror::InvalidSecretLength{32, 31}));
    const Bytes longKey(64, 0x33);
    const auto token = RelayToken::mint(9, RelayRole::viewer, "d", "s", expiry, 5, longKey);
    EXPECT_EQ(RelayToken::verify(token, longKey, 0).allocationId, 9u);
    // The whole 64-byte key feeds the HMAC, so its first half alone gives a different tag.
    EXPECT_EQ(thrownText([&] { RelayToken::verify(token, std::span(longKey).first(32), 0); }),
              text(cryptoerror::InvalidMAC{}));
}

TEST_F(RelayTokenTest, LengthIsCheckedFirst) {
    // The 3-byte key is wrong as well, but the token's length error is the one reported.
    EXPECT_EQ(thrownText([&] { RelayToken::verify(std::span(token_).first(53), Bytes(3), 0); }),
              text(cryptoerror::InvalidRelayTokenLength{54, 53}));
    EXPECT_EQ(thrownText([&] {
                  RelayToken::verify(concat({token_, hex("00")}), key_, 0);
              }),
              text(cryptoerror::InvalidRelayTokenLength{54, 55}));
}

TEST_F(RelayTokenTest, EveryFlippedBitIsInvalidMAC) {
    // 54 bytes make 432 bits, covering both the claims and the tag.
    for (std::size_t bit = 0; bit < 8 * token_.size(); ++bit) {
        Bytes damaged = token_;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        // Also an expired time: the tag is proven before anything inside is read.
        EXPECT_EQ(thrownText([&] { RelayToken::verify(damaged, key_, 0xffffffff); }),
                  text(cryptoerror::InvalidMAC{}))
            << "bit " << bit;
    }
}

TEST_F(RelayTokenTest, AuthenticClaimsOfAnotherFormAreRefused) {
    Bytes claims(token_.begin(), token_.begin() + 38);
    Bytes v2 = claims, role3 = claims, role0 = claims;
    // Byte 0 is the version; the role is at byte 9, after the version and the 8-byte allocation
    // id.
    v2[0] = 2;
    role3[9] = 3;
    role0[9] = 0;
    EXPECT_EQ(thrownText([&] { RelayToken::verify(resealed(v2), key_, 0); }),
              text(cryptoerror::UnsupportedRelayTokenVersion{2}));
    EXPECT_EQ(thrownText([&] { RelayToken::verify(resealed(role3), key_, 0); }),
              text(cryptoerror::InvalidRelayRole{3}));
    EXPECT_EQ(thrownText([&] { RelayToken::verify(resealed(role0), key_, 0); }),
              text(cryptoerror::InvalidRelayRole{0}));
}

TEST_F(RelayTokenTest, BindingsMismatchAlike) {
    struct Case {
        const char* name;
        std::optional<RelayRole> role;
        std::optional<std::string_view> device, session;
    };
    // An empty optional turns that comparison off. The last row shows that the session is compared
    // even with no role or device given. One error serves all rows, so it does not tell which
    // binding failed.
    const Case cases[] = {
        {"role", RelayRole::viewer, {}, {}},
        {"device", RelayRole::host, "dev-2", {}},
        {"session", RelayRole::host, "dev-1", "sess-2"},
        {"session only", {}, {}, "sess-2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            thrownText([&] { RelayToken::verify(token_, key_, 0, c.role, c.device, c.session); }),
            text(cryptoerror::RelayTokenMismatch{}))
            << c.name;
}

}  // namespace
}  // namespace kx
