/*
 * Exercises path packet tagging and verification with a sender and a receiver built from the same
 * keys. Tests make packets with sender_, pass them to receiver_ through verified(), and compare
 * the thrown error as text, where "<no error>" means success. An accepted control packet is
 * recorded in the receiver's replay window, so within a test the order of verify calls decides the
 * results. The checks run in the order connection tag, replay window, truncated HMAC.
 */
#include "crypto/PathAuthenticator.hpp"

#include <gtest/gtest.h>

#include "crypto/KXHash.hpp"
#include "crypto/tests/CryptoErrorText.hpp"

namespace kx {
namespace {

using testing::text;
using testing::thrownText;
using Bytes = std::vector<std::uint8_t>;

// Each secret has its own fill byte, so a tag computed with the wrong one would not match.
SessionKeys testKeys() {
    return {Bytes(32, 0x11), Bytes(32, 0x22), Bytes(32, 0x33), Bytes(32, 0x44),
            Bytes{1, 2, 3, 4, 5, 6, 7, 8}};
}

class PathAuthenticatorTest : public ::testing::Test {
  protected:
    // Runs on the shared receiver_, so a success also uses up a control packet's sequence number.
    std::string verified(const PathPacket& p) {
        return thrownText([&] { receiver_.verify(p); });
    }

    const SessionKeys keys_ = testKeys();
    const PathAuthenticator sender_{keys_};
    PathAuthenticator receiver_{keys_};
};

TEST_F(PathAuthenticatorTest, TagIsTruncatedHMACOfTheMACInput) {
    const auto probe = sender_.makeProbe(7, PathFlags{PathFlags::nominate}, 123456);
    const auto& p = *probe.as<PathPacket::Probe>();
    EXPECT_EQ(Bytes(p.connTag.begin(), p.connTag.end()), keys_.connTag);
    Bytes expected = KXHash::hmacSHA256(keys_.kPath, *probe.macInput());
    // HMAC-SHA256 yields 32 bytes, of which the packet carries the first 16.
    expected.resize(16);
    EXPECT_EQ(Bytes(p.mac.begin(), p.mac.end()), expected);
    EXPECT_EQ(sender_.tag(*probe.macInput()), expected);
    EXPECT_EQ(verified(probe), "<no error>");
    // The same packet through the wire codec.
    PathAuthenticator other(keys_);
    // receiver_ has already recorded 7 and would report a replay, hence the separate
    // authenticator.
    EXPECT_NO_THROW(other.verify(PathPacket::decode(probe.encoded())));
}

TEST_F(PathAuthenticatorTest, AllControlKindsVerifyOnceEach) {
    const PathPacket packets[] = {sender_.makeProbe(1, PathFlags{}, 5),
                                  sender_.makeProbeAck(2, PathFlags{PathFlags::punch}, 5),
                                  sender_.makeClose(3, 9)};
    for (const auto& p : packets) EXPECT_EQ(verified(p), "<no error>");
    // All three kinds share one window, so each second attempt is refused with the packet's own
    // number.
    for (std::uint32_t seq = 1; seq <= 3; ++seq)
        EXPECT_EQ(verified(packets[seq - 1]), text(cryptoerror::ReplayedPathSequence{seq}));
    EXPECT_EQ(receiver_.replayWindow().highestSeq(), 3u);
}

TEST_F(PathAuthenticatorTest, ChecksRunInOrder) {
    const auto good = sender_.makeProbe(4, PathFlags{}, 99);
    EXPECT_EQ(verified(good), "<no error>");

    auto wrongTagSeen = good;  // seen sequence number, wrong connection tag
    // Two faults at once: getting InvalidConnTag shows that the connection tag is compared before
    // the window is consulted.
    std::get<PathPacket::Probe>(wrongTagSeen.value()).connTag[0] ^= 1;
    EXPECT_EQ(verified(wrongTagSeen), text(cryptoerror::InvalidConnTag{}));

    auto seenBadMac = good;  // refused as a replay before any tag is computed
    std::get<PathPacket::Probe>(seenBadMac.value()).mac[0] ^= 1;
    EXPECT_EQ(verified(seenBadMac), text(cryptoerror::ReplayedPathSequence{4}));

    // Zero is never a valid sequence number, so even a correctly tagged packet is reported as a
    // replay.
    auto zero = sender_.makeProbe(0, PathFlags{}, 1);
    EXPECT_EQ(verified(zero), text(cryptoerror::ReplayedPathSequence{0}));
}

TEST_F(PathAuthenticatorTest, AnyFlippedCoveredBitIsInvalidMACAndBurnsNothing) {
    const auto probe = sender_.makeProbe(10, PathFlags{PathFlags::punch}, 0x0102030405060708);
    const Bytes wire = probe.encoded();
    // Bytes 9 onwards (after type and connection tag) are covered by the tag.
    for (std::size_t bit = 8 * 9; bit < 8 * wire.size(); ++bit) {
        Bytes damaged = wire;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        const auto packet = PathPacket::decode(damaged);
        const auto seq = packet.as<PathPacket::Probe>()->seq;
        if (!receiver_.replayWindow().wouldAccept(seq)) continue;  // a flipped seq of 0
        EXPECT_EQ(verified(packet), text(cryptoerror::InvalidMAC{})) << "bit " << bit;
    }
    // A number is recorded only after its tag passes; otherwise a damaged packet could block the
    // genuine one with the same number.
    EXPECT_FALSE(receiver_.replayWindow().hasReceivedAny());
    EXPECT_EQ(verified(probe), "<no error>");
}

TEST_F(PathAuthenticatorTest, DataPacketsCheckOnlyTheConnectionTag) {
    PathPacket::Data data{PathTagBytes(keys_.connTag.begin(), keys_.connTag.end()), {1, 2, 3}};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(verified(data), "<no error>");
    EXPECT_FALSE(receiver_.replayWindow().hasReceivedAny());
    data.connTag[7] ^= 1;
    EXPECT_EQ(verified(data), text(cryptoerror::InvalidConnTag{}));
    // The byte removed is the one flipped above, so the seven left all match; a correct prefix is
    // still refused.
    data.connTag.pop_back();
    EXPECT_EQ(verified(data), text(cryptoerror::InvalidConnTag{}));
}

TEST_F(PathAuthenticatorTest, RelayKindsAreNotAuthenticatedHere) {
    // RelayData is refused by its kind even though it wraps a correctly tagged probe.
    const PathPacket relayKinds[] = {
        PathPacket::RelayBind{{1, 2}}, PathPacket::RelayBindOk{1, 0, 2},
        PathPacket::RelayData{1, sender_.makeProbe(1, {}, 1).encoded()}};
    for (const auto& p : relayKinds)
        EXPECT_EQ(verified(p), text(cryptoerror::UnexpectedPacketType{}));
}

TEST_F(PathAuthenticatorTest, CopiesKeepTheirOwnWindow) {
    const auto probe = sender_.makeProbe(1, {}, 1);
    // Copied before receiver_ sees the probe; with a shared window the second verify would be a
    // replay.
    PathAuthenticator copy = receiver_;
    EXPECT_EQ(verified(probe), "<no error>");
    EXPECT_NO_THROW(copy.verify(probe));
}

TEST_F(PathAuthenticatorTest, SeparateValuesAreLengthChecked) {
    // Both arguments have wrong lengths here, so the 8-byte connection tag is checked before the
    // 32-byte key.
    EXPECT_EQ(thrownText([] { PathAuthenticator(Bytes(7), Bytes(16)); }),
              text(cryptoerror::InvalidConnTag{}));
    EXPECT_EQ(thrownText([] { PathAuthenticator(Bytes(8), Bytes(16)); }),
              text(cryptoerror::InvalidSecretLength{32, 16}));
    PathAuthenticator fromValues(keys_.connTag, keys_.kPath);
    EXPECT_NO_THROW(fromValues.verify(sender_.makeClose(1, 0)));
}

}  // namespace
}  // namespace kx
