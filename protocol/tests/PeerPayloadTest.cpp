/*
 * Checks the messages two peers exchange to request, accept, reject or cancel a connection, and
 * the sealed envelope, as JSON in both directions. Sample payloads go through text and through a
 * JSON value and must come back equal, and most are also compared with literal text. Hand-written
 * JSON then covers optional fields, unknown kinds and malformed objects. The key "t" selects the
 * kind, and a kind that is not known raises a different error type from a bad field.
 */
#include "protocol/PeerPayload.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {

// Failure output shows the wire form.
void PrintTo(const PeerPayload& payload, std::ostream* out) {
    *out << KXJSONCoding::encode(payload);
}

namespace {

using testing::thrownCase;
using testing::thrownError;

// Repeated as a literal in the expected JSON below, so change both together. The table copies it
// at start-up, so it must stay defined first.
const std::string kSession = "0123456789abcdef0123456789abcdef";

PeerPayload decodePayload(std::string_view text) {
    return KXJSONCoding::decode<PeerPayload>(text);
}

struct RoundTrip {
    PeerPayload payload;
    const char* json;  // nullptr: round trip only
};

// Expected texts have their keys in alphabetical order and leave out absent optionals, because the
// comparison is character for character. Edge values are included: a negative ts, the largest
// 64-bit seq, a slash that must not be escaped, and a reason whose wire name, "permission_screen",
// differs from its enumerator.
const RoundTrip kRoundTrips[] = {
    {ConnectRequestMessage{kSession, "v1d", "h1d", "eV", 1700000000123, ConnectPurpose::session,
                           "sR", std::nullopt},
     R"({"ePubV":"eV","hostId":"h1d","purpose":"session","sessionId":"0123456789abcdef0123456789abcdef",)"
     R"("sigR":"sR","t":"connect.request","ts":1700000000123,"viewerId":"v1d"})"},
    {ConnectRequestMessage{kSession, "v", "h", "e", -5, ConnectPurpose::test, "s", true}, nullptr},
    {ConnectAcceptMessage{kSession, "eH", SessionGrants{AccessLevel::control, true, true, true}, 7,
                          "sA"},
     R"({"ePubH":"eH","grants":{"access":"control","clipboard":true,"files":true,"mic":true},)"
     R"("sessionId":"0123456789abcdef0123456789abcdef","sigA":"sA","t":"connect.accept","ts":7})"},
    {ConnectRejectMessage{kSession, SessionEndReason::busy, 9, "sJ", "Anna's iPad"},
     R"({"activePeerName":"Anna's iPad","reason":"busy","sessionId":"0123456789abcdef0123456789abcdef",)"
     R"("sigJ":"sJ","t":"connect.reject","ts":9})"},
    {ConnectRejectMessage{kSession, SessionEndReason::permissionScreen, 9, "sJ", std::nullopt},
     R"({"reason":"permission_screen","sessionId":"0123456789abcdef0123456789abcdef","sigJ":"sJ",)"
     R"("t":"connect.reject","ts":9})"},
    {ConnectCancelMessage{kSession, std::nullopt, std::nullopt},
     R"({"sessionId":"0123456789abcdef0123456789abcdef","t":"connect.cancel"})"},
    {ConnectCancelMessage{kSession, 3, "c"}, nullptr},
    {SealedEnvelope{kSession, 1, "a/b-_"},
     R"({"ct":"a/b-_","seq":1,"sessionId":"0123456789abcdef0123456789abcdef","t":"sealed"})"},
    {SealedEnvelope{kSession, std::numeric_limits<std::int64_t>::max(), "x"}, nullptr},
};

TEST(PeerPayload, EveryKindRoundTripsThroughTextAndJSONValue) {
    for (const auto& c : kRoundTrips) {
        const std::string text = KXJSONCoding::encode(c.payload);
        // Rows without a literal check only that nothing is lost on the way, not how it is
        // spelled.
        if (c.json) EXPECT_EQ(text, c.json);
        EXPECT_EQ(decodePayload(text), c.payload) << text;
        // The way it travels: a JSONValue inside "peer.send" / "peer.recv".
        EXPECT_EQ(KXJSONCoding::fromJSONValue<PeerPayload>(KXJSONCoding::toJSONValue(c.payload)),
                  c.payload)
            << text;
    }
}

// The kind follows from the type held, even for a message with default fields, and get yields
// nothing when asked for another type.
TEST(PeerPayload, KindNamesTheCase) {
    EXPECT_EQ(PeerPayload(SealedEnvelope{}).kindString(), "sealed");
    EXPECT_EQ(PeerPayload(ConnectCancelMessage{}).kindString(), "connect.cancel");
    const PeerPayload accept = ConnectAcceptMessage{};
    EXPECT_TRUE(accept.get<ConnectAcceptMessage>());
    EXPECT_FALSE(accept.get<ConnectRejectMessage>());
}

// The optional has three outcomes that must not be merged: a missing key and a null both read as
// absent, while false is a value that was sent.
TEST(PeerPayload, OptionalsReadMissingAndNullAsAbsentAndFalseAsFalse) {
    const std::string base =
        R"({"t":"connect.request","sessionId":"s","viewerId":"v","hostId":"h","ePubV":"e",)"
        R"("ts":1,"purpose":"session","sigR":"r")";
    EXPECT_EQ(decodePayload(base + "}").get<ConnectRequestMessage>()->forceTakeover, std::nullopt);
    EXPECT_EQ(decodePayload(base + R"(,"forceTakeover":null})")
                  .get<ConnectRequestMessage>()
                  ->forceTakeover,
              std::nullopt);
    // Comparing the optional with false is a real check, since an empty optional does not equal
    // false.
    EXPECT_EQ(decodePayload(base + R"(,"forceTakeover":false})")
                  .get<ConnectRequestMessage>()
                  ->forceTakeover,
              false);
    // A cancel of only "t" and "sessionId" writes back exactly those two keys.
    const std::string cancel = R"({"sessionId":"s","t":"connect.cancel"})";
    EXPECT_EQ(KXJSONCoding::encode(decodePayload(cancel)), cancel);
    // Keys a kind does not know are ignored.
    EXPECT_EQ(decodePayload(R"({"t":"sealed","sessionId":"s","seq":2,"ct":"c","viewerId":"v"})"),
              PeerPayload(SealedEnvelope{"s", 2, "c"}));
}

// Kinds are matched exactly, without trimming or folding case, and the error keeps the received
// string, trailing space included. An empty string is an unknown kind, not a missing key.
TEST(PeerPayload, UnknownKindsCarryTheStringAsReceived) {
    for (const char* kind : {"Connect.request", "connect.request ", "sealed.", "", "peer.send"}) {
        const std::string text = std::string(R"({"sessionId":"s","t":")") + kind + "\"}";
        const auto e = thrownError<PeerPayload::DecodeError>([&] { decodePayload(text); });
        ASSERT_TRUE(e) << text;
        EXPECT_EQ(e->as<kinddecode::UnknownType>()->type, kind);
    }
    // Pins the message text, which quotes the unknown kind.
    EXPECT_STREQ(
        thrownError<PeerPayload::DecodeError>([] { decodePayload(R"({"t":"x"})"); })->what(),
        R"(PeerPayload.DecodeError.unknownType(type: "x"))");
}

// The four DecodingError cases are told apart as follows: a missing key is keyNotFound, null in a
// required field is valueNotFound, a wrong JSON type is typeMismatch, and a string outside an
// enum's values is dataCorrupted.
TEST(PeerPayload, MalformedObjectsFailWithTheDecodersError) {
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"sessionId":"s","seq":1,"ct":"c"})", "keyNotFound"},
        {R"({"t":null,"sessionId":"s"})", "valueNotFound"},
        {R"({"t":5,"sessionId":"s"})", "typeMismatch"},
        {R"([])", "typeMismatch"},
        // No default purpose, and raw values are case-sensitive.
        {R"({"t":"connect.request","sessionId":"s","viewerId":"v","hostId":"h","ePubV":"e","ts":1,"sigR":"r"})",
         "keyNotFound"},
        {R"({"t":"connect.request","sessionId":"s","viewerId":"v","hostId":"h","ePubV":"e","ts":1,"purpose":"Session","sigR":"r"})",
         "dataCorrupted"},
        {R"({"t":"connect.accept","sessionId":"s","ePubH":"e","ts":1,"sigA":"a","grants":{"access":"view","mic":false,"clipboard":false}})",
         "keyNotFound"},
        {R"({"t":"connect.reject","sessionId":"s","reason":"gone","ts":1,"sigJ":"j"})",
         "dataCorrupted"},
        {R"({"t":"sealed","sessionId":"s","seq":"1","ct":"c"})", "typeMismatch"},
        {R"({"t":"sealed","sessionId":"s","seq":-1,"ct":"c"})", "typeMismatch"},
        {R"({"t":"sealed","sessionId":"s","seq":1.5,"ct":"c"})", "typeMismatch"},
        {R"({"t":"connect.cancel","sessionId":"s","ts":"now"})", "typeMismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { decodePayload(c.json); }), c.error) << c.json;
}

}  // namespace
}  // namespace kx
