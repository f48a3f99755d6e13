// The field-declaration layer, shown on small example messages.
#include "protocol/JSONCodec.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "protocol/KXJSONCoding.hpp"
#include "protocol/KindFamily.hpp"
#include "protocol/SharedEnumerations.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;
using testing::thrownError;

struct Inner {
    std::int64_t count = 0;
    std::optional<std::string> label;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("count", &Inner::count), json::field("label", &Inner::label)};
    }
    bool operator==(const Inner&) const = default;
};

struct ExampleMessage {
    std::string name;
    AccessLevel access{};
    std::uint16_t port = 0;
    std::uint64_t bytes = 0;
    bool enabled = false;
    double ratio = 0;
    std::vector<ClipboardKind> kinds;
    Inner inner;
    std::optional<std::int32_t> retries;
    std::optional<PathKind> path;
    std::optional<JSONValue> extra;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("name", &ExampleMessage::name),
            json::field("access", &ExampleMessage::access),
            json::field("port", &ExampleMessage::port),
            json::field("bytes", &ExampleMessage::bytes),
            json::field("enabled", &ExampleMessage::enabled),
            json::field("ratio", &ExampleMessage::ratio),
            json::field("kinds", &ExampleMessage::kinds),
            json::field("inner", &ExampleMessage::inner),
            json::field("retries", &ExampleMessage::retries),
            json::field("path", &ExampleMessage::path),
            json::field("extra", &ExampleMessage::extra),
        };
    }
    bool operator==(const ExampleMessage&) const = default;
};

constexpr const char* kMinimal =
    R"({"access":"view","bytes":7,"enabled":true,"inner":{"count":3},"kinds":["text"],)"
    R"("name":"n","port":443,"ratio":0.5})";

ExampleMessage minimal() {
    ExampleMessage m;
    m.name = "n";
    m.access = AccessLevel::view;
    m.port = 443;
    m.bytes = 7;
    m.enabled = true;
    m.ratio = 0.5;
    m.kinds = {ClipboardKind::text};
    m.inner.count = 3;
    return m;
}

// kMinimal with one key's value replaced by raw JSON (or the key removed when value is null).
std::string withField(std::string_view key, const char* value) {
    JSONValue::Object object = *KXJSONCoding::decode<JSONValue>(kMinimal).get<JSONValue::Object>();
    if (value)
        object[std::string(key)] = KXJSONCoding::decode<JSONValue>(value);
    else
        object.erase(std::string(key));
    return KXJSONCoding::encode(JSONValue(object));
}

ExampleMessage decodeExample(const std::string& text) {
    return KXJSONCoding::decode<ExampleMessage>(text);
}

TEST(JSONCodec, WritesRequiredFieldsSortedAndLeavesAbsentOptionalsOut) {
    EXPECT_EQ(KXJSONCoding::encode(minimal()), kMinimal);
    EXPECT_EQ(decodeExample(kMinimal), minimal());

    ExampleMessage full = minimal();
    full.retries = -2;
    full.path = PathKind::relay;
    full.extra = JSONValue::Object{{"z", 1}, {"a", JSONValue::Array{}}};
    full.inner.label = "x/y";
    const std::string text = KXJSONCoding::encode(full);
    EXPECT_EQ(text,
              R"({"access":"view","bytes":7,"enabled":true,"extra":{"a":[],"z":1},)"
              R"("inner":{"count":3,"label":"x/y"},"kinds":["text"],"name":"n","path":"relay",)"
              R"("port":443,"ratio":0.5,"retries":-2})");
    EXPECT_EQ(decodeExample(text), full);
}

TEST(JSONCodec, OptionalFieldsReadNullAndMissingAsAbsentAndIgnoreUnknownKeys) {
    EXPECT_FALSE(decodeExample(withField("retries", "null")).retries);
    EXPECT_EQ(decodeExample(withField("retries", "-7")).retries, -7);
    const ExampleMessage withExtras = decodeExample(withField("unknownKey", R"({"deep":[1]})"));
    EXPECT_EQ(withExtras, minimal());
    // A JSONValue carried in an optional field: null means absent.
    EXPECT_FALSE(decodeExample(withField("extra", "null")).extra);
}

TEST(JSONCodec, EachFieldRuleFailsTheWholeMessage) {
    struct Case {
        const char* key;
        const char* value;  // nullptr: remove the key
        const char* error;
        const char* path;
    } cases[] = {
        // The library's implicit conversions that must not happen:
        {"port", "true", "typeMismatch", "port"},
        {"port", "1280.5", "typeMismatch", "port"},
        {"bytes", "-1", "typeMismatch", "bytes"},
        {"enabled", "1", "typeMismatch", "enabled"},
        {"enabled", "\"true\"", "typeMismatch", "enabled"},
        // Integer ranges of the field's type.
        {"port", "65536", "typeMismatch", "port"},
        {"port", "-0.5", "typeMismatch", "port"},
        {"retries", "2147483648", "typeMismatch", "retries"},
        {"bytes", "18446744073709551616", "typeMismatch", "bytes"},
        {"bytes", "1.8446744073709552e19", "typeMismatch", "bytes"},
        // Strings, arrays, records.
        {"name", "5", "typeMismatch", "name"},
        {"kinds", "\"text\"", "typeMismatch", "kinds"},
        {"kinds", "[null]", "valueNotFound", "kinds[0]"},
        {"inner", "[]", "typeMismatch", "inner"},
        {"inner", "{\"count\":\"3\"}", "typeMismatch", "inner.count"},
        {"inner", "{}", "keyNotFound", "inner"},
        // Enumerations read only their own wire strings.
        {"access", "\"View\"", "dataCorrupted", "access"},
        {"access", "\"\"", "dataCorrupted", "access"},
        {"access", "1", "typeMismatch", "access"},
        {"kinds", "[\"text\",\"video\"]", "dataCorrupted", "kinds[1]"},
        {"path", "\"offline\"", "dataCorrupted", "path"},
        // Required keys.
        {"name", nullptr, "keyNotFound", ""},
        {"name", "null", "valueNotFound", "name"},
    };
    for (const auto& c : cases) {
        const std::string text = withField(c.key, c.value);
        const auto e = thrownError<DecodingError>([&] { decodeExample(text); });
        ASSERT_TRUE(e) << text;
        EXPECT_EQ(e->caseName(), c.error) << text;
        const std::string path = std::visit(
            [](const auto& v) {
                if constexpr (requires { v.codingPath; }) return v.codingPath;
                return std::string();
            },
            e->errorCase());
        EXPECT_EQ(path, c.path) << text;
    }
    EXPECT_EQ(thrownError<DecodingError>([] { decodeExample(withField("name", nullptr)); })
                  ->as<decoding::KeyNotFound>()
                  ->key,
              "name");
}

TEST(JSONCodec, IntegerFieldsTakeTheirWholeRange) {
    EXPECT_EQ(decodeExample(withField("port", "65535")).port, 65535);
    EXPECT_EQ(decodeExample(withField("port", "5.0")).port, 5);
    EXPECT_EQ(decodeExample(withField("port", "4e2")).port, 400);
    EXPECT_EQ(decodeExample(withField("retries", "-2147483648")).retries, INT32_MIN);
    ExampleMessage big = minimal();
    big.bytes = std::numeric_limits<std::uint64_t>::max();
    const std::string text = KXJSONCoding::encode(big);
    EXPECT_NE(text.find("\"bytes\":18446744073709551615"), std::string::npos);
    EXPECT_EQ(decodeExample(text).bytes, std::numeric_limits<std::uint64_t>::max());
}

// One field of each integer width, for reading raw number texts.
template <class I>
struct Number {
    I v{};
    static constexpr auto jsonFields() { return std::tuple{json::field("v", &Number::v)}; }
    bool operator==(const Number&) const = default;
};

// The decoded value of {"v":<text>} as an I, or nothing when the field refuses it (always as a
// typeMismatch).
template <class I>
std::optional<I> readNumber(const std::string& text) {
    const std::string json = R"({"v":)" + text + "}";
    if (auto e = thrownError<DecodingError>([&] { KXJSONCoding::decode<Number<I>>(json); })) {
        EXPECT_TRUE(e->template as<decoding::TypeMismatch>()) << text << ": " << e->what();
        return std::nullopt;
    }
    return KXJSONCoding::decode<Number<I>>(json).v;
}

// Integer fields take a number exactly when its written value is an integer inside the field's
// range; a double rounded on the way never decides.
TEST(JSONCodec, IntegerFieldsJudgeNumbersByTheirExactText) {
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto uint64Max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::optional<std::int64_t> asInt64;
        std::optional<std::uint64_t> asUInt64;
        std::optional<std::uint16_t> asUInt16;
    } cases[] = {
        {"-9223372036854775809", {}, {}, {}},
        {"-9223372036854775808.5", {}, {}, {}},
        {"-9223372036854775808", int64Min, {}, {}},
        {"-9223372036854775808.0", int64Min, {}, {}},
        {"1735000000123.00001", {}, {}, {}},
        {"1735000000123.0", 1735000000123, 1735000000123u, {}},
        {"3478.0000000000001", {}, {}, {}},
        {"3478.000", 3478, 3478u, 3478},
        {"9007199254740993.0", 9007199254740993, 9007199254740993u, {}},
        {"9223372036854775807.0", int64Max, 9223372036854775807u, {}},
        {"9223372036854775808", {}, 9223372036854775808u, {}},
        {"18446744073709551615.0", {}, uint64Max, {}},
        {"1.8446744073709551615e19", {}, uint64Max, {}},
        {"18446744073709551616", {}, {}, {}},
        {"1e20", {}, {}, {}},
        {"65535e0", 65535, 65535u, 65535},
        {"65536", 65536, 65536u, {}},
        {"6553.5e1", 65535, 65535u, 65535},
        {"-1", -1, {}, {}},
        {"-0.0", 0, 0u, 0},
        {"1280.5", {}, {}, {}},
        {"1e-400", {}, {}, {}},
        {"true", {}, {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readNumber<std::int64_t>(c.text), c.asInt64) << c.text;
        EXPECT_EQ(readNumber<std::uint64_t>(c.text), c.asUInt64) << c.text;
        EXPECT_EQ(readNumber<std::uint16_t>(c.text), c.asUInt16) << c.text;
    }
}

TEST(JSONCodec, NonFiniteDoublesFailToEncodeWithTheirPath) {
    ExampleMessage m = minimal();
    m.ratio = std::numeric_limits<double>::quiet_NaN();
    const auto e = thrownError<EncodingError>([&] { KXJSONCoding::encode(m); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->as<encoding::InvalidValue>()->codingPath, "ratio");
    m.ratio = 1;
    m.extra = JSONValue::Array{JSONValue(std::numeric_limits<double>::infinity())};
    EXPECT_EQ(thrownCase<EncodingError>([&] { KXJSONCoding::encode(m); }), "invalidValue");
}

// A carrier that holds a payload of a type it does not know, like "peer.send".
struct Carrier {
    std::string to;
    JSONValue payload;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("to", &Carrier::to), json::field("payload", &Carrier::payload)};
    }
    bool operator==(const Carrier&) const = default;
};

TEST(JSONCodec, PayloadsCarriedAsJSONValueKeepSortedKeysAndComeBackEqual) {
    ExampleMessage inner = minimal();
    inner.extra = JSONValue::Object{{"y", 1}, {"b", JSONValue::Object{{"d", 1}, {"c", 2}}}};
    const Carrier carrier{"peer", KXJSONCoding::toJSONValue(inner)};
    const std::string text = KXJSONCoding::encode(carrier);
    EXPECT_NE(text.find(R"("payload":{"access":"view","bytes":7,"enabled":true,)"
                        R"("extra":{"b":{"c":2,"d":1},"y":1})"),
              std::string::npos)
        << text;
    const Carrier back = KXJSONCoding::decode<Carrier>(text);
    EXPECT_EQ(KXJSONCoding::fromJSONValue<ExampleMessage>(back.payload), inner);
    // A required JSONValue may itself be null.
    EXPECT_EQ(KXJSONCoding::decode<Carrier>(R"({"payload":null,"to":"x"})").payload, JSONValue());
    // The same field rules apply through fromJSONValue.
    EXPECT_EQ(thrownCase<DecodingError>(
                  [] { KXJSONCoding::fromJSONValue<ExampleMessage>(JSONValue::Object{}); }),
              "keyNotFound");
}

// A payload handed over as a JSONValue (as the in-process bus does) is refused exactly when its
// wire text would be: text that is not UTF-8 cannot be written, either way round.
TEST(JSONCodec, JSONValueConversionsRefuseWhatTheWireTextCannotHold) {
    ExampleMessage notUtf8 = minimal();
    notUtf8.name = "caf\xC3";
    ASSERT_EQ(thrownCase<EncodingError>([&] { KXJSONCoding::encode(notUtf8); }), "invalidValue");
    EXPECT_EQ(thrownCase<EncodingError>([&] { KXJSONCoding::toJSONValue(notUtf8); }),
              "invalidValue");

    JSONValue tree = KXJSONCoding::toJSONValue(minimal());
    auto object = *tree.get<JSONValue::Object>();
    object["name"] = "caf\xC3";
    EXPECT_EQ(thrownCase<EncodingError>(
                  [&] { KXJSONCoding::fromJSONValue<ExampleMessage>(JSONValue(object)); }),
              "invalidValue");
}

// Flat kind-tagged messages: {"t": kind, ...own keys}.
struct Ping {
    static constexpr std::string_view kind = "ping";
    std::int64_t at = 0;
    static constexpr auto jsonFields() { return std::tuple{json::field("at", &Ping::at)}; }
    bool operator==(const Ping&) const = default;
};
struct Bye {
    static constexpr std::string_view kind = "session.bye";
    static constexpr auto jsonFields() { return std::tuple{}; }
    bool operator==(const Bye&) const = default;
};
enum class SampleKind { ping, bye };
struct SampleMessage : KindFamily<SampleMessage, KindTable<KindOf<Ping>, KindOf<Bye>>, SampleKind,
                                  "SampleMessage.DecodeError"> {
    using KindFamily::KindFamily;
    static constexpr KindLayout jsonLayout = KindLayout::flat;
    static constexpr std::string_view jsonKindKey = "t";
};
using SampleKinds = SampleMessage;
using SampleDecodeError = SampleMessage::DecodeError;

std::string encodeSample(const SampleKinds& v) {
    return KXJSONCoding::encode(v);
}
SampleKinds decodeSample(std::string_view text) {
    return KXJSONCoding::decode<SampleMessage>(text);
}

TEST(JSONCodec, FlatTaggedMessagesCarryTheirKindBesideTheirKeys) {
    EXPECT_EQ(encodeSample(Ping{5}), R"({"at":5,"t":"ping"})");
    EXPECT_EQ(encodeSample(Bye{}), R"({"t":"session.bye"})");
    EXPECT_EQ(decodeSample(R"({"t":"ping","at":5,"x":1})"), SampleKinds(Ping{5}));
    EXPECT_EQ(decodeSample(R"({"t":"session.bye"})"), SampleKinds(Bye{}));

    const auto unknown = thrownError<SampleDecodeError>([] { decodeSample(R"({"t":"Ping"})"); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->as<kinddecode::UnknownType>()->type, "Ping");
    EXPECT_STREQ(unknown->what(), "SampleMessage.DecodeError.unknownType(type: \"Ping\")");
    EXPECT_EQ(thrownCase<DecodingError>([] { decodeSample(R"({"at":5})"); }), "keyNotFound");
    EXPECT_EQ(thrownCase<DecodingError>([] { decodeSample(R"({"t":1})"); }), "typeMismatch");
    EXPECT_EQ(thrownCase<DecodingError>([] { decodeSample(R"({"t":"ping"})"); }), "keyNotFound");
}

// Rules beyond field types run after the fields are read.
struct Bounded {
    std::string id;
    static constexpr auto jsonFields() { return std::tuple{json::field("id", &Bounded::id)}; }
    void validate() const {
        if (id.size() != 4) throw DecodingError(decoding::DataCorrupted{"id must have 4 characters", "id"});
    }
};

TEST(JSONCodec, ValidateRunsAfterTheFields) {
    EXPECT_EQ(KXJSONCoding::decode<Bounded>(R"({"id":"abcd"})").id, "abcd");
    EXPECT_EQ(thrownCase<DecodingError>([] { KXJSONCoding::decode<Bounded>(R"({"id":"abc"})"); }),
              "dataCorrupted");
}

}  // namespace
}  // namespace kx
