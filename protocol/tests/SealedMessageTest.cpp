/*
 * Checks the sealed message, which travels as a JSON object with just a "type" and a "body". A
 * table of samples goes through encoding and decoding, and further tests feed hand-written JSON to
 * decodeMessage. The type string is judged before the body: an unknown one raises
 * SealedMessage::DecodeError, while problems in the body of a known type surface as the codec's
 * DecodingError. Equality covers the kind as well as the body, because offer and answer share one
 * body type.
 */
#include "protocol/SealedMessage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {

// Failure output shows the wire form.
void PrintTo(const SealedMessage& message, std::ostream* out) {
    *out << KXJSONCoding::encode(message);
}

namespace {

using testing::thrownCase;
using testing::thrownError;
using Kind = SealedMessage::Kind;

SealedMessage decodeMessage(std::string_view text) {
    return KXJSONCoding::decode<SealedMessage>(text);
}

// One sample message with the type string it must report and, where given, its exact text.
struct RoundTrip {
    SealedMessage message;
    const char* kind;
    const char* json;  // nullptr: round trip only
};

const RoundTrip kRoundTrips[] = {
    {SealedMessage::netInfo({1,
                             {InterfaceKind::wired, true},
                             {},
                             {{"2001:db8::1", 443}},
                             {NatMappingKind::hard, {}, {}, 0},
                             std::nullopt}),
     "net.info", nullptr},
    {SealedMessage::punchPlan({1,
                               {false, false, false, 1500},
                               {.strategy = PunchStrategy::none},
                               RelayPlanMode::never,
                               1700000000000}),
     "punch.plan", nullptr},
    {SealedMessage::punchReady({4, 256, std::nullopt, std::nullopt}), "punch.ready",
     R"({"body":{"attempt":4,"sockets":256},"type":"punch.ready"})"},
    {SealedMessage::punchResult({4, "pool", false, 4096, 14000}), "punch.result", nullptr},
    {SealedMessage::relayReady({std::numeric_limits<std::uint64_t>::max()}), "relay.ready",
     R"({"body":{"allocationId":18446744073709551615},"type":"relay.ready"})"},
    {SealedMessage::pathStatus({"p1", PathKind::direct, IPFamily::ipv6, 12.5}), "path.status",
     R"({"body":{"family":"ipv6","kind":"direct","pathId":"p1","rttMs":12.5},"type":"path.status"})"},
    {SealedMessage::pathLost({"p1", "timeout"}), "path.lost", nullptr},
    {SealedMessage::sdpOffer({"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}), "sdp.offer",
     R"({"body":{"sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"},"type":"sdp.offer"})"},
    {SealedMessage::sdpAnswer({"v=0\r\n"}), "sdp.answer", nullptr},
    {SealedMessage::sessionEnd({SessionEndReason::takenOver, "Kitchen iPad"}), "session.end",
     R"({"body":{"peerName":"Kitchen iPad","reason":"taken_over"},"type":"session.end"})"},
    {SealedMessage::sessionEnd({SessionEndReason::viewerClosed, std::nullopt}), "session.end",
     R"({"body":{"reason":"viewer_closed"},"type":"session.end"})"},
};

TEST(SealedMessage, EveryKindRoundTripsWithItsKindString) {
    for (const auto& c : kRoundTrips) {
        EXPECT_EQ(c.message.kindString(), c.kind);
        const std::string text = KXJSONCoding::encode(c.message);
        if (c.json) EXPECT_EQ(text, c.json);
        // This generic parse serves only to count the top-level keys. The typed check below reads
        // the original text again, so how a JSONValue stores a very large integer does not affect
        // it.
        const auto top = KXJSONCoding::decode<JSONValue>(text).get<JSONValue::Object>();
        // Must stop the test on failure, since the next line dereferences the result.
        ASSERT_TRUE(top);
        EXPECT_EQ(top->size(), 2u) << text;  // exactly "body" and "type"
        EXPECT_EQ(decodeMessage(text), c.message) << text;
    }
}

TEST(SealedMessage, OfferAndAnswerDifferOnlyInType) {
    const SDPBody sdp{"v=0"};
    const auto offer = SealedMessage::sdpOffer(sdp);
    const auto answer = SealedMessage::sdpAnswer(sdp);
    // Both hold the same SDPBody, so they can differ only if the kind takes part in equality.
    EXPECT_NE(offer, answer);
    EXPECT_EQ(KXJSONCoding::encode(offer), R"({"body":{"sdp":"v=0"},"type":"sdp.offer"})");
    EXPECT_EQ(KXJSONCoding::encode(answer), R"({"body":{"sdp":"v=0"},"type":"sdp.answer"})");
    EXPECT_EQ(decodeMessage(KXJSONCoding::encode(answer)).kind(), Kind::sdpAnswer);
    ASSERT_TRUE(answer.get<Kind::sdpAnswer>());
    EXPECT_EQ(answer.get<Kind::sdpAnswer>()->sdp, "v=0");
    // Asking for the wrong kind gives nothing, even though its body type is the one stored.
    EXPECT_FALSE(answer.get<Kind::sdpOffer>());
}

TEST(SealedMessage, IgnoresUnknownKeysAndReadsNullOptionalsAsAbsent) {
    // The unknown keys sit on both levels, "v" beside the type and "x" inside the body, and
    // neither disturbs decoding.
    EXPECT_EQ(decodeMessage(
                  R"({"type":"session.end","v":1,"body":{"reason":"busy","peerName":null,"x":2}})"),
              SealedMessage::sessionEnd({SessionEndReason::busy, std::nullopt}));
}

TEST(SealedMessage, UnknownTypesCarryTheStringEvenWithoutABody) {
    for (const char* type : {"", "Session.end", "session_end", "sdp", "net.info "}) {
        // A missing body would be keyNotFound and a body of 5 typeMismatch for a known type. Here
        // the unknown type must win over both.
        for (const std::string rest : {"", R"(,"body":5)"}) {
            const std::string text = std::string(R"({"type":")") + type + "\"" + rest + "}";
            const auto e = thrownError<SealedMessage::DecodeError>([&] { decodeMessage(text); });
            ASSERT_TRUE(e) << text;
            // The string is handed back unchanged, including the empty one and the trailing space
            // in "net.info ".
            EXPECT_EQ(e->as<kinddecode::UnknownType>()->type, type);
        }
    }
}

TEST(SealedMessage, MalformedMessagesFailWithTheDecodersError) {
    // The error names follow one scheme: an absent key is keyNotFound, a null in a required place
    // valueNotFound, a wrong JSON type or a number that does not fit the field typeMismatch, and
    // an unknown enumeration string dataCorrupted. The case with "reason" on the top level fails
    // because the empty body is searched for it, not the outer object.
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"type":"session.end"})", "keyNotFound"},
        {R"({"type":"session.end","body":null})", "valueNotFound"},
        {R"({"type":"session.end","reason":"busy","body":{}})", "keyNotFound"},  // fields on top
        {R"({"type":"session.end","body":[]})", "typeMismatch"},
        {R"({"body":{"sdp":"x"}})", "keyNotFound"},
        {R"({"type":7,"body":{"sdp":"x"}})", "typeMismatch"},
        {R"({"type":"relay.ready","body":{"allocationId":-1}})", "typeMismatch"},
        {R"({"type":"relay.ready","body":{"allocationId":1.5}})", "typeMismatch"},
        {R"({"type":"path.status","body":{"pathId":"p","kind":"wan","family":"ipv4","rttMs":1}})",
         "dataCorrupted"},
        {R"({"type":"path.status","body":{"pathId":"p","kind":"lan","family":"ipv4","rttMs":"1"}})",
         "typeMismatch"},
        {R"({"type":"net.info","body":{"attempt":1}})", "keyNotFound"},
        {R"("sealed")", "typeMismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { decodeMessage(c.json); }), c.error) << c.json;
}

TEST(SealedMessage, NonFiniteRoundTripTimesCannotBeEncoded) {
    // JSON has no way to write infinity, so the message can be built but not encoded.
    const auto m = SealedMessage::pathStatus(
        {"p", PathKind::relay, IPFamily::ipv4, std::numeric_limits<double>::infinity()});
    const auto e = thrownError<EncodingError>([&] { KXJSONCoding::encode(m); });
    ASSERT_TRUE(e);
    // The path is dotted from the outermost object, so it names the wrapper key "body" as well as
    // the field.
    EXPECT_EQ(e->as<encoding::InvalidValue>()->codingPath, "body.rttMs");
}

}  // namespace
}  // namespace kx
