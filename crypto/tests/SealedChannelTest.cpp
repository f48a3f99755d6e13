/*
 * Tests an encrypted channel between a viewer and a host, where each direction has its own
 * sequence counter. Sealing puts the sequence number into both the nonce and the associated data;
 * opening checks the session id, then that the number is higher than the last accepted one, then
 * decodes and decrypts. The receive counter moves only after decryption succeeds, so refused
 * envelopes leave the channel usable. Tests use viewer_ and host_ as the two ends, or
 * viewerEnvelope() when they need a sequence number of their own choosing.
 */
#include "crypto/SealedChannel.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "crypto/ChaChaPoly.hpp"
#include "crypto/KXTBS.hpp"
#include "crypto/tests/CryptoErrorText.hpp"
#include "crypto/tests/TestBytes.hpp"
#include "protocol/Base64URL.hpp"
#include "protocol/JSONCodingError.hpp"
#include "testsupport/SealedChannelTestAccess.hpp"

namespace kx {
namespace {

using testbytes::ascii;
using testbytes::hex;
using testing::text;
using testing::thrownText;
using Bytes = std::vector<std::uint8_t>;

SessionKeys testKeys() {
    return {Bytes(32, 0x11), Bytes(32, 0x22), Bytes(32, 0x33), Bytes(32, 0x44), Bytes(8, 0x55)};
}

class SealedChannelTest : public ::testing::Test {
  protected:
    // The viewer seals with this envelope body at a chosen seq, bypassing the channel's counter.
    SealedEnvelope viewerEnvelope(std::uint64_t seq, const Bytes& plaintext = ascii("hi")) const {
        // Matches what viewer_ produces for the same number: its sending key, its own device id
        // and seq in both nonce and associated data. Changing one of these alone makes host_ fail
        // to decrypt.
        const auto sealed = ChaChaPoly::seal(keys_.kVH, SealedChannel::makeNonce(seq), plaintext,
                                             SealedChannel::makeAAD("sess", "viewer-id", seq));
        return {"sess", seq, Base64URL::encode(sealed)};
    }

    const SessionKeys keys_ = testKeys();
    // The two ends mirror each other: same session and keys, with own and peer ids swapped.
    SealedChannel viewer_{"sess", DeviceRole::viewer, "viewer-id", "host-id", keys_};
    SealedChannel host_{"sess", DeviceRole::host, "host-id", "viewer-id", keys_};
};

TEST_F(SealedChannelTest, NonceAndAssociatedData) {
    // Twelve bytes: four zero bytes, then the sequence number as eight big-endian bytes.
    EXPECT_EQ(SealedChannel::makeNonce(0x0102030405060708), hex("000000000102030405060708"));
    EXPECT_EQ(SealedChannel::makeNonce(1), hex("000000000000000000000001"));
    EXPECT_EQ(SealedChannel::makeAAD("s", "d", 5),
              KXTBS::encode("kx/v1/sealed", {KXTBSField::string("s"), KXTBSField::string("d"),
                                             KXTBSField::uint64(5)}));
}

TEST_F(SealedChannelTest, BothDirectionsOpenEachOther) {
    const auto first = viewer_.sealRaw(ascii("one"));
    const auto second = viewer_.sealRaw(ascii("two"));
    EXPECT_EQ(first.seq, 1u);
    EXPECT_EQ(second.seq, 2u);
    EXPECT_EQ(first.sessionId, "sess");
    // The counter holds the next number to use, so it reads 3 after sending 1 and 2.
    EXPECT_EQ(viewer_.nextSendSeq(), 3u);
    EXPECT_EQ(host_.openRaw(first), ascii("one"));
    EXPECT_EQ(host_.openRaw(second), ascii("two"));
    EXPECT_EQ(host_.lastAcceptedRecvSeq(), 2u);

    const auto reply = host_.sealRaw(ascii("back"));
    EXPECT_EQ(reply.seq, 1u);  // each direction counts on its own
    EXPECT_EQ(viewer_.openRaw(reply), ascii("back"));

    // The viewer's key is exactly kVH under the nonce and associated data.
    EXPECT_EQ(Base64URL::decode(first.ct),
              ChaChaPoly::seal(keys_.kVH, SealedChannel::makeNonce(1), ascii("one"),
                               SealedChannel::makeAAD("sess", "viewer-id", 1)));
}

TEST_F(SealedChannelTest, ReflectedEnvelopeIsRefused) {
    auto own = viewer_.sealRaw(ascii("mine"));
    // Number 1 is still new to viewer_, so the sequence check passes and it is decryption that
    // refuses the channel's own envelope.
    EXPECT_EQ(thrownText([&] { viewer_.openRaw(own); }), text(cryptoerror::DecryptionFailed{}));
    EXPECT_EQ(viewer_.lastAcceptedRecvSeq(), 0u);
}

TEST_F(SealedChannelTest, SequenceRules) {
    // The error carries the received number, then the last accepted one. A new channel starts at
    // 0, so 0 is not higher and is refused.
    EXPECT_EQ(thrownText([&] { host_.openRaw(viewerEnvelope(0)); }),
              text(cryptoerror::SequenceNotMonotonic{0, 0}));
    EXPECT_EQ(host_.openRaw(viewerEnvelope(7)), ascii("hi"));  // gaps are fine
    EXPECT_EQ(thrownText([&] { host_.openRaw(viewerEnvelope(7)); }),
              text(cryptoerror::SequenceNotMonotonic{7, 7}));
    // 5 was never received, yet it is refused: numbers are compared with the highest accepted one,
    // so a skipped envelope cannot arrive late.
    EXPECT_EQ(thrownText([&] { host_.openRaw(viewerEnvelope(5)); }),
              text(cryptoerror::SequenceNotMonotonic{5, 7}));
    EXPECT_EQ(host_.openRaw(viewerEnvelope(8)), ascii("hi"));
    EXPECT_EQ(host_.lastAcceptedRecvSeq(), 8u);
}

// The last sequence number is sealed and opened normally; after it the channel refuses to seal,
// every time, and its counter stays where it is instead of wrapping to numbers already used.
TEST_F(SealedChannelTest, SealingStopsAtTheEndOfTheSequenceSpace) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Sets the counter directly, since reaching this point by sealing would take about 2^64 calls.
    testing::SealedChannelTestAccess::setNextSendSeq(viewer_, max - 1);
    const auto last = viewer_.sealRaw(ascii("last"));
    // The last number used is max - 1, and max is where the counter rests once exhausted. Wrapping
    // would repeat nonces under the same key, which ChaCha20-Poly1305 does not tolerate.
    EXPECT_EQ(last.seq, max - 1);
    EXPECT_EQ(host_.openRaw(last), ascii("last"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(thrownText([&] { viewer_.sealRaw(ascii("more")); }),
                  text(cryptoerror::SendSequenceExhausted{max}));
        EXPECT_EQ(thrownText([&] {
                      viewer_.seal(SealedMessage::sessionEnd(
                          {SessionEndReason::viewerClosed, std::nullopt}));
                  }),
                  text(cryptoerror::SendSequenceExhausted{max}));
        EXPECT_EQ(viewer_.nextSendSeq(), max);
    }
}

TEST_F(SealedChannelTest, ForgedThenGenuine) {
    auto forged = viewerEnvelope(10);
    // Swaps in a different but valid base64url character, so decoding succeeds and authentication
    // is what fails.
    forged.ct[2] = forged.ct[2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(thrownText([&] { host_.openRaw(forged); }), text(cryptoerror::DecryptionFailed{}));
    EXPECT_EQ(host_.lastAcceptedRecvSeq(), 0u);
    // The forgery did not use up 10; had the counter moved before decryption, this genuine
    // envelope would be refused.
    EXPECT_EQ(host_.openRaw(viewerEnvelope(10)), ascii("hi"));
}

TEST_F(SealedChannelTest, TamperingIsRefusedInCheckOrder) {
    const auto good = viewerEnvelope(3);
    const Bytes sealed = Base64URL::decode(good.ct);
    struct Case {
        const char* name;
        SealedEnvelope envelope;
        KXCryptoError expected;
    };
    // Applies one change to a fresh copy of good, so rows do not affect each other.
    auto with = [&](auto change) {
        SealedEnvelope e = good;
        change(e);
        return e;
    };
    // Rows with two faults show which check comes first. "15 bytes" is one short of the 16-byte
    // tag. "another seq" passes the sequence check, as 4 is above 0, but the nonce and associated
    // data built from 4 do not match those sealed with 3.
    const Case cases[] = {
        {"another session", with([](auto& e) { e.sessionId = "other"; }),
         cryptoerror::SessionIdMismatch{}},
        {"another session and bad ct", with([](auto& e) {
             e.sessionId = "other";
             e.ct = "*";
         }),
         cryptoerror::SessionIdMismatch{}},
        {"old seq and bad ct", with([](auto& e) {
             e.seq = 0;
             e.ct = "*";
         }),
         cryptoerror::SequenceNotMonotonic{0, 0}},
        {"ct not base64url", with([](auto& e) { e.ct += "="; }), cryptoerror::DecryptionFailed{}},
        {"15 bytes", with([&](auto& e) { e.ct = Base64URL::encode(std::span(sealed).first(15)); }),
         cryptoerror::DecryptionFailed{}},
        {"another seq", with([](auto& e) { e.seq = 4; }), cryptoerror::DecryptionFailed{}},
        {"last byte of tag", with([&](auto& e) {
             // The sealed bytes are the ciphertext followed by the tag, so the last byte belongs
             // to the tag and the first to the ciphertext.
             Bytes b = sealed;
             b.back() ^= 0x80;
             e.ct = Base64URL::encode(b);
         }),
         cryptoerror::DecryptionFailed{}},
        {"first byte of ciphertext", with([&](auto& e) {
             Bytes b = sealed;
             b.front() ^= 1;
             e.ct = Base64URL::encode(b);
         }),
         cryptoerror::DecryptionFailed{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thrownText([&] { host_.openRaw(c.envelope); }), text(c.expected)) << c.name;
        // Also needed by the final check: good has number 3 and opens only if no row has moved the
        // counter.
        EXPECT_EQ(host_.lastAcceptedRecvSeq(), 0u) << c.name;
    }
    // Only the peer id differs, and it enters the associated data, so the right keys alone are not
    // enough.
    SealedChannel wrongPeer{"sess", DeviceRole::host, "host-id", "someone", keys_};
    EXPECT_EQ(thrownText([&] { wrongPeer.openRaw(good); }), text(cryptoerror::DecryptionFailed{}));
    EXPECT_EQ(host_.openRaw(good), ascii("hi"));
}

TEST_F(SealedChannelTest, EmptyPlaintextIsJustATag) {
    const auto envelope = viewer_.sealRaw({});
    EXPECT_EQ(Base64URL::decode(envelope.ct).size(), 16u);
    EXPECT_EQ(host_.openRaw(envelope), Bytes{});
}

TEST_F(SealedChannelTest, MessagesRoundTripAsJSON) {
    const auto message = SealedMessage::sessionEnd({SessionEndReason::viewerClosed, std::nullopt});
    EXPECT_EQ(host_.open(viewer_.seal(message)), message);

    // Not JSON of a sealed message: the decoder's error, with the envelope already accepted.
    EXPECT_THROW(host_.open(viewer_.sealRaw(ascii("{}"))), DecodingError);
    // The counter moved although decoding threw, so opening the same envelope again would be
    // refused as not monotonic.
    EXPECT_EQ(host_.lastAcceptedRecvSeq(), 2u);
}

}  // namespace
}  // namespace kx
