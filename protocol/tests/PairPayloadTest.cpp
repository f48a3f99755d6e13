/*
 * Checks how pairing messages turn into JSON and back, and which error a bad message raises. A
 * table of sample payloads is encoded, compared with literal text where one is given, and decoded
 * again, both as text and through a JSON value. The remaining tests feed hand-written JSON to one
 * decoding helper and look at the kind chosen or the error thrown. The key "t" picks the kind, and
 * for hellos "mode" picks between the QR and the code form.
 */
#include "protocol/PairPayload.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {

// Failure output shows the wire form.
void PrintTo(const PairPayload& payload, std::ostream* out) {
    *out << KXJSONCoding::encode(payload);
}

namespace {

using testing::thrownCase;
using testing::thrownError;

// The expected JSON below spells this value out again, so change both together. It also has to
// stay above the globals built from it, since globals in one file are initialised in order of
// definition.
const std::string kInvite = "00112233445566778899aabbccddeeff";

PairPayload decodePayload(std::string_view text) {
    return KXJSONCoding::decode<PairPayload>(text);
}

const PairHelloQR kHelloQR{kInvite, "vPub", "Anna's iPhone", "iPhone", "nonceV", "sigV", "macV"};

struct RoundTrip {
    PairPayload payload;
    const char* json;  // nullptr: round trip only
};

// Expected texts list their keys in alphabetical order, with "t" sorted among the rest, because
// the encoder's output is compared character for character. An absent optional leaves its key out:
// the host message without macH has no "macH" key, not a null.
const RoundTrip kRoundTrips[] = {
    {kHelloQR,
     R"({"inviteId":"00112233445566778899aabbccddeeff","macV":"macV","mode":"qr","nV":"nonceV",)"
     R"("sigV":"sigV","t":"pair.hello","viewerModel":"iPhone","viewerName":"Anna's iPhone",)"
     R"("viewerPub":"vPub"})"},
    {PairHelloCode{kInvite, "vPub", "Mac", "MacBookPro", "commit", "sigV"},
     R"({"commitV":"commit","inviteId":"00112233445566778899aabbccddeeff","mode":"code",)"
     R"("sigV":"sigV","t":"pair.hello","viewerModel":"MacBookPro","viewerName":"Mac",)"
     R"("viewerPub":"vPub"})"},
    {PairHostMessage{kInvite, "hPub", "Studio", "Mac mini", "nH", "sigH", "macH"}, nullptr},
    {PairHostMessage{kInvite, "hPub", "Studio", "Mac mini", "nH", "sigH", std::nullopt},
     R"({"hostModel":"Mac mini","hostName":"Studio","hostPub":"hPub",)"
     R"("inviteId":"00112233445566778899aabbccddeeff","nH":"nH","sigH":"sigH","t":"pair.host"})"},
    {PairRevealMessage{"nV"}, R"({"nV":"nV","t":"pair.reveal"})"},
    {PairConfirmMessage{kInvite, AccessLevel::control, true, "sigC"},
     R"({"access":"control","confirmEachTime":true,"inviteId":"00112233445566778899aabbccddeeff",)"
     R"("sigC":"sigC","t":"pair.confirm"})"},
    {PairAckMessage{"sigA"}, R"({"sigA":"sigA","t":"pair.ack"})"},
    {PairAbortMessage{"user cancelled"}, R"({"reason":"user cancelled","t":"pair.abort"})"},
};

// Decoding the encoder's own output would miss a key renamed on both sides. The literal texts
// catch that, so a new kind should come with one.
TEST(PairPayload, EveryKindRoundTripsThroughTextAndJSONValue) {
    for (const auto& c : kRoundTrips) {
        const std::string text = KXJSONCoding::encode(c.payload);
        if (c.json) EXPECT_EQ(text, c.json);
        EXPECT_EQ(decodePayload(text), c.payload) << text;
        EXPECT_EQ(KXJSONCoding::fromJSONValue<PairPayload>(KXJSONCoding::toJSONValue(c.payload)),
                  c.payload)
            << text;
    }
}

// The mode written comes from the kind of hello and not from its mode field. Here the field is set
// to code, yet the text still says "qr" and decodes as a QR hello.
TEST(PairPayload, HellosWriteTheModeOfTheirCase) {
    PairHelloQR changed = kHelloQR;
    changed.mode = PairingMode::code;
    const std::string text = KXJSONCoding::encode(PairPayload(changed));
    EXPECT_NE(text.find(R"("mode":"qr")"), std::string::npos) << text;
    EXPECT_TRUE(decodePayload(text).get<PairHelloQR>());
    EXPECT_EQ(PairHelloCode().mode, PairingMode::code);
    EXPECT_EQ(PairPayload(PairHelloCode()).kindString(), "pair.hello");
}

// The object holds the fields of both hellos, so only "mode" can decide. With "code" the result is
// built from commitV, while macV and nV are dropped without an error. The second half shows that a
// null macH reads as absent.
TEST(PairPayload, ModeChoosesTheHelloAndExtraKeysAreIgnored) {
    const auto code = decodePayload(
        R"({"t":"pair.hello","mode":"code","inviteId":"i","viewerPub":"p","viewerName":"n",)"
        R"("viewerModel":"m","commitV":"c","sigV":"s","macV":"x","nV":"y"})");
    ASSERT_TRUE(code.get<PairHelloCode>());
    EXPECT_EQ(*code.get<PairHelloCode>(), (PairHelloCode{"i", "p", "n", "m", "c", "s"}));
    EXPECT_FALSE(decodePayload(R"({"t":"pair.host","inviteId":"i","hostPub":"p","hostName":"n",)"
                               R"("hostModel":"m","nH":"h","sigH":"s","macH":null})")
                     .get<PairHostMessage>()
                     ->macH);
}

// Kinds are matched exactly: a capital letter or an added suffix makes them unknown. An empty "t"
// is also an unknown kind, not a missing key. The other required fields are left out here, so the
// kind must be judged before they are read.
TEST(PairPayload, UnknownKindsCarryTheStringAsReceived) {
    for (const char* kind : {"Pair.host", "pair.hello.qr", "pair.link", ""}) {
        const std::string text = std::string(R"({"mode":"qr","t":")") + kind + "\"}";
        const auto e = thrownError<PairPayload::DecodeError>([&] { decodePayload(text); });
        ASSERT_TRUE(e) << text;
        EXPECT_EQ(e->as<kinddecode::UnknownType>()->type, kind);
    }
}

TEST(PairPayload, MalformedObjectsFailWithTheDecodersError) {
    // A QR hello without macV, mode and the outer braces. Each case adds some of these, so that
    // exactly one thing is wrong with it.
    const std::string hello =
        R"("t":"pair.hello","inviteId":"i","viewerPub":"p","viewerName":"n","viewerModel":"m",)"
        R"("nV":"v","sigV":"s")";
    struct Case {
        std::string json;
        const char* error;
    } cases[] = {
        {"{" + hello + R"(,"mode":"qr"})", "keyNotFound"},  // no macV
        {"{" + hello + R"(,"macV":"x"})", "keyNotFound"},   // no mode
        {"{" + hello + R"(,"macV":"x","mode":"QR"})", "dataCorrupted"},
        {"{" + hello + R"(,"macV":"x","mode":null})", "valueNotFound"},
        {R"({"t":"pair.confirm","inviteId":"i","access":"admin","confirmEachTime":true,"sigC":"c"})",
         "dataCorrupted"},
        {R"({"t":"pair.confirm","inviteId":"i","access":"view","confirmEachTime":"yes","sigC":"c"})",
         "typeMismatch"},
        {R"({"sigA":"a"})", "keyNotFound"},
        {R"({"t":["pair.ack"],"sigA":"a"})", "typeMismatch"},
        {R"(["pair.ack"])", "typeMismatch"},
    };
    // An unknown "t" raises the payload's own error type, whereas a missing or badly typed field
    // raises DecodingError, whose case name is compared here.
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { decodePayload(c.json); }), c.error) << c.json;
}

}  // namespace
}  // namespace kx
