/*
 * Exercises the host's side of one invite, which takes a hello by QR or by code and locks to the
 * first viewer whose hello verifies. The fixture prepares one valid hello of each kind from the
 * same viewer, so a test varies only the time, the order of calls or one forged field. Expiry is
 * reported ahead of the lock, and a refused hello leaves the invite as it was.
 */
#include "crypto/HostPairingInviteState.hpp"

#include <gtest/gtest.h>

#include "crypto/tests/CryptoErrorText.hpp"

namespace kx {
namespace {

using testing::text;
using testing::thrownText;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t expiry = 1767225720000;
const std::string inviteId = "00112233445566778899aabbccddeeff";

class HostPairingInviteStateTest : public ::testing::Test {
  protected:
    const DeviceIdentity viewer_ = DeviceIdentity::generateSoftware();
    const Bytes secretS_ = Bytes(32, 0x5e);
    // Members initialise in declaration order, so the identity and the secret must stay above the
    // state and the hellos built from them.
    HostPairingInviteState state_{inviteId, secretS_, expiry};
    const PairHelloQR helloQR_ =
        PairingCrypto::makeHelloQR(viewer_, secretS_, inviteId, "Phone", "iPhone", Bytes(32, 1));
    const PairHelloCode helloCode_ =
        PairingCrypto::makeHelloCode(viewer_, inviteId, "Phone", "iPhone", Bytes(32, 1));
};

TEST_F(HostPairingInviteStateTest, SecretMustHave32Bytes) {
    EXPECT_EQ(thrownText([] { HostPairingInviteState("i", Bytes(31), 0); }),
              text(cryptoerror::InvalidSecretLength{32, 31}));
}

TEST_F(HostPairingInviteStateTest, FirstGoodHelloLocksTheInvite) {
    EXPECT_FALSE(state_.lockedViewerId());
    const auto seen = state_.acceptHelloQR(helloQR_, expiry - 1);
    EXPECT_EQ(seen.viewerId, viewer_.deviceId());
    EXPECT_EQ(state_.lockedViewerId(), viewer_.deviceId());
    // The lock holds even against the viewer that owns it, and covers both kinds of hello.
    EXPECT_EQ(thrownText([&] { state_.acceptHelloQR(helloQR_, expiry - 1); }),
              text(cryptoerror::InviteLocked{}));
    EXPECT_EQ(thrownText([&] { state_.acceptHelloCode(helloCode_, expiry - 1); }),
              text(cryptoerror::InviteLocked{}));
    // Expired and locked: the expiry is reported.
    EXPECT_EQ(thrownText([&] { state_.acceptHelloQR(helloQR_, expiry); }),
              text(cryptoerror::InviteExpired{}));
}

TEST_F(HostPairingInviteStateTest, ExpiryIsExclusive) {
    EXPECT_EQ(thrownText([&] { state_.acceptHelloCode(helloCode_, expiry); }),
              text(cryptoerror::InviteExpired{}));
    // The refusal set no lock, so the same hello still succeeds one step before the expiry.
    EXPECT_FALSE(state_.lockedViewerId());
    EXPECT_EQ(state_.acceptHelloCode(helloCode_, expiry - 1).viewerId, viewer_.deviceId());
}

TEST_F(HostPairingInviteStateTest, FailedHelloLeavesItOpen) {
    auto forged = helloQR_;
    // macHelloQR takes no name, so the MAC still matches and the signature is what catches the
    // change.
    forged.viewerName = "Someone";
    EXPECT_EQ(thrownText([&] { state_.acceptHelloQR(forged, 0); }),
              text(cryptoerror::InvalidSignature{}));
    EXPECT_FALSE(state_.lockedViewerId());
    EXPECT_NO_THROW(state_.acceptHelloQR(helloQR_, 0));
}

}  // namespace
}  // namespace kx
