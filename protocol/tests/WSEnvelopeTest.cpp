// The signaling envelope: every kind through its JSON text, the exact texts of a few, the size
// limit in both directions, the order in which a bad envelope is judged, and redaction.
#include "protocol/WSEnvelope.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include "protocol/KXJSONCoding.hpp"
#include "protocol/KXProtocolInfo.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;
using testing::thrownError;
using Case = WSMessageBody::Case;

// Too large for the signed 64-bit integers of a JSONValue. The relay samples use it, which is why
// the round-trip test leaves relay.request and relay.granted out of its JSONValue check.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

const PresencePermissions kPermissions{true, false, AudioDriverStatus::installed};
// Stands in the samples as an opaque payload. It has a "t" member of its own, which must not be
// mistaken for the envelope's kind.
const JSONValue kPayload = JSONValue::Object{{"t", "pair.ack"}, {"sigA", "c2ln"}, {"n", 2}};

// Pairs a message with the kind string it must report and be found under.
struct KindSample {
    std::string_view type;
    WSMessageBody message;
};

// One body of every kind, in the order of the kind table.
const std::vector<KindSample>& everyKind() {
    // Built on the first call and then shared. Most rows convert straight from their body type,
    // which is enough to choose the kind. The pairLinked, linkRemove and linkRemoved kinds share
    // PeerIdBody, so those rows name the kind through make. A new kind needs a row here, or the
    // count at the end of the round-trip test fails.
    static const std::vector<KindSample> samples = {
        {"error", WSErrorBody{ProtocolErrorCode::codeNotFound, "no such code", "1.2"}},
        {"hello", HelloBody{1, DeviceRole::viewer, DevicePlatform::macos, "0.1.0", "1"}},
        {"auth.challenge", AuthChallengeBody{"srv-1", "bm9uY2U"}},
        {"auth.response", AuthResponseBody{"0123456789abcdef0123456789abcdef", "cHVi", -5, "c2ln"}},
        {"auth.ok", AuthOkBody{"d",
                               1700000000000,
                               {{"r1", "198.51.100.7", 3478}},
                               {{"s1", "stun.example.net", 19302}, {"s2", "2001:db8::1", 0}},
                               {65536, 25000, 60000, 10, 50}}},
        {"ping", PingBody{std::numeric_limits<std::int64_t>::min()}},
        {"pong", PongBody{5, 9}},
        {"presence.update", PresenceUpdateBody{HostPresenceStatus::online, kPermissions, "2.0"}},
        {"presence.subscribe", PresenceSubscribeBody{{"a", "b"}}},
        {"presence.state", PresenceStateBody{"h", PresenceStateStatus::paused, kPermissions, 42}},
        {"pair.invite.create", PairInviteCreateBody{"i", "042017", 1700000120000}},
        {"pair.invite.ok", PairInviteOkBody{"i"}},
        {"pair.invite.cancel", PairInviteCancelBody{"i"}},
        {"pair.lookup", PairLookupBody{"042017"}},
        {"pair.lookup.ok", PairLookupOkBody{"i", "h"}},
        {"pair.send", PairSendBody{"i", kPayload}},
        {"pair.recv", PairRecvBody{"i", "v", kPayload}},
        {"pair.link", PairLinkBody{"i", "p"}},
        {"pair.linked", WSMessageBody::make<Case::pairLinked>(PeerIdBody{"p"})},
        {"link.remove", WSMessageBody::make<Case::linkRemove>(PeerIdBody{"p"})},
        {"link.removed", WSMessageBody::make<Case::linkRemoved>(PeerIdBody{"p"})},
        {"peer.send", PeerSendBody{"h", JSONValue::Array{1, 2.5, nullptr, "a/b"}}},
        {"peer.recv", PeerRecvBody{"v", kPayload}},
        {"peer.undeliverable", PeerUndeliverableBody{"h"}},
        {"relay.request", RelayRequestBody{"s", "h", kMaxU64}},
        {"relay.granted", RelayGrantedBody{"s",
                                           kMaxU64,
                                           {{"203.0.113.9", 443, IPFamily::ipv4},
                                            {"2001:db8::2", 65535, IPFamily::ipv6}},
                                           "dG9rZW4",
                                           1700000600000,
                                           1 << 30,
                                           8000000}},
        {"relay.denied", RelayDeniedBody{"relay_no_quota", "s"}},
        {"relay.release", RelayReleaseBody{7}},
        {"relay.usage", RelayUsageBody{7, 1, 2, 3, 4}},
        {"session.ended", SessionEndedBody{"s", "viewer_closed", 1700000000000, true}},
        {"session.heartbeat", SessionHeartbeatBody{"s"}},
        {"notice", ServerNoticeBody{"maintenance", "back soon", std::nullopt}},
    };
    return samples;
}

// Wraps a message in a fixed header: version 1, id "c-1" and time 5. The exact texts below depend
// on these values. Without a second argument the "re" key is absent.
WSEnvelope envelope(WSMessageBody message, std::optional<std::string> re = std::nullopt) {
    return WSEnvelope{1, "c-1", std::move(re), 5, std::move(message)};
}

TEST(WSEnvelope, EveryKindRoundTripsThroughItsText) {
    std::set<Case> cases;
    for (const auto& [type, message] : everyKind()) {
        // Adds the kind to failure messages, since the loop runs the same checks for each sample.
        SCOPED_TRACE(type);
        EXPECT_EQ(message.kindString(), type);
        // The lookup from string to kind must agree with the kind the message reports, so the two
        // directions cannot drift apart.
        EXPECT_EQ(WSMessageBody::kindForString(type), message.kind());
        cases.insert(message.kind());

        const WSEnvelope sent = envelope(message, "s-3");
        const std::string text = sent.encoded();
        // rfind with position 0 can match only at the very start, so this is a prefix test. Sorted
        // keys put "body" first, ahead of "id", "re", "t", "ts" and "v".
        EXPECT_EQ(text.rfind(R"({"body":{)", 0), 0u) << text;
        // Looks for key and value together. A payload that comes earlier in the text may have its
        // own "t", but with "pair.ack", which is no kind in the table.
        EXPECT_NE(text.find(std::string(R"("t":")") + std::string(type) + "\""), std::string::npos);
        const WSEnvelope received = WSEnvelope::decode(text);
        EXPECT_EQ(received, sent);
        // Equal envelopes must have equal hashes, or a hashed container could fail to find one
        // after a round trip.
        EXPECT_EQ(std::hash<WSEnvelope>{}(received), std::hash<WSEnvelope>{}(sent));
        // Each body type's own hash agrees with its equality.
        std::visit(
            [](const auto& a, const auto& b) {
                using A = std::decay_t<decltype(a)>;
                // Visiting two variants compiles this lambda for each pair of body types,
                // including pairs that cannot be compared. The constexpr branch keeps the hash
                // comparison to equal types, and the other branch reports a mismatch at run time.
                if constexpr (std::is_same_v<A, std::decay_t<decltype(b)>>)
                    EXPECT_EQ(std::hash<A>{}(a), std::hash<A>{}(b));
                else
                    ADD_FAILURE() << "body types differ";
            },
            received.message.body(), message.body());
        // A JSONValue holds integers up to the signed 64-bit range only.
        if (type != "relay.request" && type != "relay.granted")
            EXPECT_EQ(KXJSONCoding::fromJSONValue<WSEnvelope>(KXJSONCoding::toJSONValue(sent)),
                      sent);
    }
    // The set ignores repeats, so its size equals the number of kinds only if each kind has a
    // sample. This is what catches a kind added without one.
    EXPECT_EQ(cases.size(), WSMessageBody::kindCount);
}

TEST(WSEnvelope, WritesTheExactWireText) {
    // Hides the Case alias from the top of the file, so inside this test the name means a table
    // row and not a message kind.
    struct Case {
        WSEnvelope envelope;
        const char* text;
    } cases[] = {
        {envelope(PingBody{5}), R"({"body":{"t":5},"id":"c-1","t":"ping","ts":5,"v":1})"},
        {envelope(AuthResponseBody{"d", "k", 7, "s"}, "s-1"),
         R"({"body":{"deviceId":"d","publicKey":"k","sig":"s","ts":7},"id":"c-1","re":"s-1",)"
         R"("t":"auth.response","ts":5,"v":1})"},
        {envelope(RelayRequestBody{"s", "h", std::nullopt}),
         R"({"body":{"hostId":"h","sessionId":"s"},"id":"c-1","t":"relay.request","ts":5,"v":1})"},
        {envelope(
             RelayGrantedBody{"s", 1, {{"::1", 9, IPFamily::ipv6}}, "dA", -1, 2, std::nullopt}),
         R"({"body":{"allocationId":1,"byteLimit":2,"endpoints":[{"family":"ipv6","ip":"::1","port":9}],)"
         R"("expiresAt":-1,"sessionId":"s","token":"dA"},"id":"c-1","t":"relay.granted","ts":5,"v":1})"},
        {envelope(SessionEndedBody{"s", "timeout", std::nullopt, std::nullopt}),
         R"({"body":{"reason":"timeout","sessionId":"s"},"id":"c-1","t":"session.ended","ts":5,"v":1})"},
        {envelope(SessionEndedBody{"s", "timeout", 9, true}),
         R"({"body":{"deferredAfterDisconnect":true,"endedAtMs":9,"reason":"timeout","sessionId":"s"},)"
         R"("id":"c-1","t":"session.ended","ts":5,"v":1})"},
        {envelope(PairRecvBody{"i", "f", JSONValue::Object{{"z", 1}, {"a", "x/y"}}}),
         R"({"body":{"from":"f","inviteId":"i","payload":{"a":"x/y","z":1}},"id":"c-1",)"
         R"("t":"pair.recv","ts":5,"v":1})"},
        {envelope(PairInviteOkBody{}),
         R"({"body":{},"id":"c-1","t":"pair.invite.ok","ts":5,"v":1})"},
    };
    for (const auto& c : cases) {
        // Whole texts are compared, which pins key order, the absence of empty optionals and the
        // unescaped slash in "x/y". A body without fields is still written as {} and not left out.
        EXPECT_EQ(c.envelope.encoded(), c.text);
        EXPECT_EQ(WSEnvelope::decode(c.text), c.envelope) << c.text;
    }
}

TEST(WSEnvelope, PeerIdKindsDifferOnlyInTheirKind) {
    const auto linked = envelope(WSMessageBody::make<Case::pairLinked>(PeerIdBody{"p"}));
    const auto remove = envelope(WSMessageBody::make<Case::linkRemove>(PeerIdBody{"p"}));
    // The bodies are equal, so only the kind can make the envelopes differ.
    EXPECT_NE(linked, remove);
    std::string text = linked.encoded();
    // Both kind strings are 11 characters long, but the 11 here counts what is removed, namely
    // "pair.linked". Swapping the kind alone must give exactly the other envelope's text.
    text.replace(text.find("pair.linked"), 11, "link.remove");
    EXPECT_EQ(text, remove.encoded());
    EXPECT_EQ(WSEnvelope::decode(text).message.kind(), Case::linkRemove);
    EXPECT_TRUE(WSEnvelope::decode(text).message.get<Case::linkRemove>());
    // The stored body has the right type for pairLinked as well, yet it is handed out only under
    // the kind it arrived with.
    EXPECT_FALSE(WSEnvelope::decode(text).message.get<Case::pairLinked>());
}

TEST(WSEnvelope, DecodingAcceptsWhatTheHeaderAndBodiesLeaveOpen) {
    // Puts a kind and raw body JSON into a valid header and returns the decoded message by value.
    // The checks below use what get gives them within the same expression, while that temporary
    // message is still alive.
    const auto decodeBody = [](const char* type, const char* body) {
        return WSEnvelope::decode(std::string(R"({"v":1,"id":"s-1","ts":0,"t":")") + type +
                                  R"(","body":)" + body + "}")
            .message;
    };
    // Header: "v" is never judged, "re" null is absent, unknown top-level keys are dropped.
    const WSEnvelope odd = WSEnvelope::decode(
        R"({"v":-99,"id":"","re":null,"ts":-1,"t":"ping","body":{"t":5},"server":{"x":1}})");
    // An empty id and a negative time pass as well, since the header is checked for types and not
    // for sensible values.
    EXPECT_EQ(odd, (WSEnvelope{-99, "", std::nullopt, -1, PingBody{5}}));

    // The allocation id is read at full unsigned 64-bit width, and the extra body key "x" is
    // dropped.
    EXPECT_EQ(*decodeBody("relay.release", R"({"allocationId":18446744073709551615,"x":1})")
                   .get<Case::relayRelease>(),
              RelayReleaseBody{kMaxU64});
    // A null rate limit reads as absent. The empty endpoint list is accepted, because the codec
    // sets no minimum length.
    EXPECT_FALSE(decodeBody("relay.granted",
                            R"({"sessionId":"s","allocationId":1,"endpoints":[],)"
                            R"("token":"t","expiresAt":0,"byteLimit":0,"rateLimitBps":null})")
                     .get<Case::relayGranted>()
                     ->rateLimitBps);
    EXPECT_EQ(*decodeBody("relay.denied", R"({"reason":"x"})").get<Case::relayDenied>(),
              (RelayDeniedBody{"x", std::nullopt}));
    // Both the whole body and its one field differ in what they demand: the body object must be
    // there, but it may be empty.
    EXPECT_EQ(*decodeBody("pair.invite.ok", "{}").get<Case::pairInviteOk>(), PairInviteOkBody{});
    EXPECT_EQ(
        *decodeBody("peer.recv", R"({"from":"h","payload":{"a":1},"ts":3})").get<Case::peerRecv>(),
        (PeerRecvBody{"h", JSONValue::Object{{"a", 1}}}));
    // Payloads are opaque: null and arrays pass the body codec both ways.
    for (const JSONValue& payload : {JSONValue(nullptr), JSONValue(JSONValue::Array{})}) {
        // A null payload is a value and must not be confused with a missing one: the rejection
        // test below expects keyNotFound for a peer.send body that has no payload key.
        const auto sent = envelope(PeerSendBody{"h", payload});
        EXPECT_EQ(WSEnvelope::decode(sent.encoded()), sent);
    }
    // A notice takes a code that the "error" kind would refuse, because its code is free text and
    // not an enumeration.
    EXPECT_EQ(decodeBody("notice", R"({"code":"teapot","message":"m"})").kind(), Case::notice);
}

TEST(WSEnvelope, RejectsBadEnvelopesInTheOrderTheyAreRead) {
    // When a text has several flaws, the expected error shows which is judged first. The row with
    // "v" as a string also has an unknown kind and no body, and it must report the typeMismatch of
    // "v". Only with a sound header does an unknown kind count, and only with a known kind is the
    // body read. The time 9223372036854775808 is one more than a signed 64-bit integer holds.
    struct Case {
        const char* text;
        const char* error;  // the DecodingError or WSEnvelopeError case
    } cases[] = {
        {R"({"v":1,"id":"a","ts":0,"t":"no.such.kind","body":{}})", "unknownMessageType"},
        {R"({"v":1,"id":"a","ts":0,"t":"Ping","body":{"t":1}})", "unknownMessageType"},
        // The header is read before the kind is looked at.
        {R"({"id":"a","ts":0,"t":"no.such.kind","body":{}})", "keyNotFound"},
        {R"({"v":"1","id":"a","ts":0,"t":"no.such.kind"})", "typeMismatch"},
        {R"({"v":1.5,"id":"a","ts":0,"t":"ping","body":{"t":1}})", "typeMismatch"},
        {R"({"v":1,"id":null,"ts":0,"t":"ping","body":{"t":1}})", "valueNotFound"},
        {R"({"v":1,"id":"a","ts":9223372036854775808,"t":"ping","body":{"t":1}})", "typeMismatch"},
        {R"({"v":1,"id":"a","re":7,"ts":0,"t":"ping","body":{"t":1}})", "typeMismatch"},
        {R"({"v":1,"id":"a","ts":0,"t":5,"body":{"t":1}})", "typeMismatch"},
        // A known kind's body is required and must fit its type.
        {R"({"v":1,"id":"a","ts":0,"t":"ping"})", "keyNotFound"},
        {R"({"v":1,"id":"a","ts":0,"t":"ping","body":null})", "valueNotFound"},
        {R"({"v":1,"id":"a","ts":0,"t":"ping","body":[5]})", "typeMismatch"},
        {R"({"v":1,"id":"a","ts":0,"t":"relay.release","body":{}})", "keyNotFound"},
        {R"({"v":1,"id":"a","ts":0,"t":"session.heartbeat","body":{}})", "keyNotFound"},
        {R"({"v":1,"id":"a","ts":0,"t":"relay.release","body":{"allocationId":-1}})",
         "typeMismatch"},
        {R"({"v":1,"id":"a","ts":0,"t":"relay.release","body":{"allocationId":1.5}})",
         "typeMismatch"},
        {R"({"v":1,"id":"a","ts":0,"t":"relay.granted","body":{"sessionId":"s","allocationId":1,)"
         R"("endpoints":[{"ip":"x","port":1,"family":"ipv5"}],"token":"t","expiresAt":0,"byteLimit":0}})",
         "dataCorrupted"},
        {R"({"v":1,"id":"a","ts":0,"t":"auth.ok","body":{"deviceId":"d","serverTime":1,"reflectors":[],)"
         R"("publicStun":[{"id":"s","host":"h","port":65536}],)"
         R"("limits":{"maxMessageBytes":1,"pingIntervalMs":1,"idleTimeoutMs":1}}})",
         "typeMismatch"},
        {R"({"v":1,"id":"a","ts":0,"t":"pair.invite.create","body":{"inviteId":"i","code":"1","expiresAt":"9"}})",
         "typeMismatch"},
        {R"({"v":1,"id":"a","ts":0,"t":"peer.send","body":{"to":"h"}})", "keyNotFound"},
        {R"({"v":1,"id":"a","ts":0,"t":"error","body":{"code":"nope","message":"m"}})",
         "dataCorrupted"},
        {R"({"v":1,"id":"a","ts":0,"t":"session.ended","body":{"sessionId":"s","deferredAfterDisconnect":1}})",
         "typeMismatch"},
        // Not an envelope at all.
        {R"([1,2])", "typeMismatch"},
        {R"({"v":1)", "dataCorrupted"},
        {"", "dataCorrupted"},
    };
    for (const auto& c : cases) {
        // Stays in place if decoding succeeds, so a text that is wrongly accepted shows up as a
        // plain mismatch.
        std::string error = "<no error>";
        // The two errors are separate types, so each needs its own handler to give its case name.
        // This is why the test does not use thrownCase, which is given one type.
        try {
            WSEnvelope::decode(c.text);
        } catch (const DecodingError& e) {
            error = e.caseName();
        } catch (const WSEnvelopeError& e) {
            error = e.caseName();
        }
        EXPECT_EQ(error, c.error) << c.text;
    }
    const auto unknown = thrownError<WSEnvelopeError>(
        [] { WSEnvelope::decode(R"({"v":1,"id":"a","ts":0,"t":"no.such.kind","body":{}})"); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->as<wsenvelope::UnknownMessageType>()->type, "no.such.kind");
    // Unlike the decoding errors tested at the end, this one does quote the input: the kind string
    // appears in its text.
    EXPECT_STREQ(unknown->what(), R"(WSEnvelopeError.unknownMessageType(type: "no.such.kind"))");
}

// The envelope reads through the shared JSON reader: what stops its parser early or rounds its
// numbers fails the whole envelope.
TEST(WSEnvelope, RawNulBytesAndInexactIntegersFailTheEnvelope) {
    const std::string good = R"({"v":1,"id":"a","ts":0,"t":"ping","body":{"t":1}})";
    // Shows that the text is accepted as it stands, so the failure below can come only from the
    // bytes added to it.
    ASSERT_NO_THROW(WSEnvelope::decode(good));
    // The length has to be given, because the added text starts with a NUL byte and would
    // otherwise count as empty. The 10 bytes are the NUL, the quoted word with its quotes, the
    // colon, the 1 and the brace. A reader that stopped at the NUL would see only the good part
    // and accept it.
    const std::string smuggled = good + std::string("\0\"evil\":1}", 10);
    EXPECT_EQ(thrownCase<DecodingError>([&] { WSEnvelope::decode(smuggled); }), "dataCorrupted");
    // Read as doubles, these would round to whole numbers that fit: 1735000000123,
    // -9223372036854775808 and 3478. They must be refused for what the text says and not for what
    // rounding makes of it.
    for (const char* ts : {"1735000000123.00001", "-9223372036854775809", "3478.0000000000001"}) {
        const std::string text =
            R"({"v":1,"id":"a","ts":)" + std::string(ts) + R"(,"t":"ping","body":{"t":1}})";
        EXPECT_EQ(thrownCase<DecodingError>([&] { WSEnvelope::decode(text); }), "typeMismatch")
            << ts;
    }
}

// A notice envelope whose JSON text is exactly `size` bytes.
WSEnvelope noticeOfSize(std::size_t size) {
    // Measures the envelope with an empty message and then fills the message up. Each "m" is
    // written as one byte without escaping, so the text grows by exactly the number added. The
    // size must not be below that of the empty envelope, or the unsigned subtraction wraps round.
    WSEnvelope e = envelope(ServerNoticeBody{"c", "", std::nullopt});
    const std::size_t base = e.encoded().size();
    e.message = ServerNoticeBody{"c", std::string(size - base, 'm'), std::nullopt};
    // The finished envelope is not encoded here, so one above the limit can be built. The error
    // comes when the caller encodes it.
    return e;
}

TEST(WSEnvelope, TheSizeLimitBindsBothDirections) {
    constexpr std::size_t limit = KXProtocolInfo::maxSignalingMessageBytes;
    const WSEnvelope atLimit = noticeOfSize(limit);
    const std::string text = atLimit.encoded();
    // The limit is inclusive: a text of exactly this size is both written and read.
    EXPECT_EQ(text.size(), limit);
    EXPECT_EQ(WSEnvelope::decode(text), atLimit);

    const auto tooLarge = thrownError<WSEnvelopeError>([] { noticeOfSize(limit + 1).encoded(); });
    ASSERT_TRUE(tooLarge);
    // The error reports the actual size and not the limit, here one byte over.
    EXPECT_EQ(tooLarge->as<wsenvelope::PayloadTooLarge>()->size, limit + 1);

    // Incoming bytes over the limit are refused before they are parsed, JSON or not.
    for (const std::string& bytes : {std::string(limit + 1, 'x'), text + " "}) {
        // The second text is valid JSON followed by a space, which JSON allows, so only its length
        // can be at fault. The first is no JSON, yet it must give the same error and not
        // dataCorrupted.
        const auto e = thrownError<WSEnvelopeError>([&] { WSEnvelope::decode(bytes); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->as<wsenvelope::PayloadTooLarge>()->size, limit + 1);
    }
}

TEST(WSEnvelope, AnUnwritableBodyFailsEncoding) {
    // JSON cannot write NaN. The envelope can hold it, so the failure appears only on encoding, as
    // the codec's EncodingError and not as a WSEnvelopeError.
    const auto e = envelope(PeerSendBody{"h", JSONValue(std::numeric_limits<double>::quiet_NaN())});
    EXPECT_EQ(thrownCase<EncodingError>([&] { e.encoded(); }), "invalidValue");
}

TEST(WSEnvelope, DescriptionsNeverShowCodesTokensOrPairingPayloads) {
    const std::string secret = "SECRET-042017";
    const JSONValue secretPayload = JSONValue::Object{{"t", "pair.reveal"}, {"nV", secret}};
    // Each row puts the secret in a different place: an invite code, a lookup code, a relay token
    // and the payloads of both pairing kinds. A new kind that carries such a value needs a row
    // here to be covered.
    const WSMessageBody withSecrets[] = {
        PairInviteCreateBody{"i", secret, 1},
        PairLookupBody{secret},
        RelayGrantedBody{"s", 1, {}, secret, 0, 0, std::nullopt},
        PairSendBody{"i", secretPayload},
        PairRecvBody{"i", "f", secretPayload},
    };
    for (const auto& message : withSecrets) {
        const WSEnvelope e = envelope(message);
        // Makes sure the secret really is in the message. Without this, the check on the
        // description would also pass for a sample that never held it.
        ASSERT_NE(e.encoded().find(secret), std::string::npos);  // the wire keeps it
        std::ostringstream described;
        // Prints the envelope and the bare message, because both have an output operator and
        // either could leak the value.
        described << e << ' ' << message;
        EXPECT_EQ(described.str().find(secret), std::string::npos) << described.str();
        // The marker must appear too, so a description that simply dropped the field would not
        // pass.
        EXPECT_NE(described.str().find("<redacted>"), std::string::npos) << described.str();
    }
    std::ostringstream plain;
    // A notice also has a field called "code", but it is shown. Hiding depends on the kind of
    // message and not on the key's name alone.
    plain << envelope(ServerNoticeBody{"code-is-public", "m", std::nullopt}).message;
    EXPECT_EQ(plain.str(), R"(notice {"code":"code-is-public","message":"m"})");
}

// A malformed frame's error text (which the signaling client may report) names where the text
// broke, never what it held there.
TEST(WSEnvelope, DecodingErrorsNeverQuoteTheInput) {
    const std::string secret = "SECRET042017";
    // The texts break in four ways around the secret: the string never ends, a stray letter
    // follows its closing quote, it holds an invalid escape, and it is not quoted at all. In each
    // the parser stops in or right beside the secret, where quoting nearby input would reveal it.
    const std::string frames[] = {
        R"({"v":1,"id":"a","ts":0,"t":"relay.granted","body":{"token":")" + secret,
        R"({"v":1,"id":"a","ts":0,"t":"pair.lookup","body":{"code":")" + secret + R"("x}})",
        R"({"v":1,"id":"a","ts":0,"t":"pair.lookup","body":{"code":")" + secret + R"(\q"}})",
        R"({"v":1,"id":"a","ts":0,"t":"pair.lookup","body":{"code":)" + secret + "}}",
    };
    for (const auto& frame : frames) {
        const auto e = thrownError<DecodingError>([&] { WSEnvelope::decode(frame); });
        ASSERT_TRUE(e) << frame;
        EXPECT_EQ(e->caseName(), "dataCorrupted");
        // Searches for the first part of the secret only, so an error text that quotes a shortened
        // piece starting there is caught as well.
        EXPECT_EQ(std::string(e->what()).find("SECRET"), std::string::npos) << e->what();
    }
}

}  // namespace
}  // namespace kx
