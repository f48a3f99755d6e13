#include "protocol/JSONValue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;
using Object = JSONValue::Object;
using Array = JSONValue::Array;

JSONValue parseValue(std::string_view text) { return KXJSONCoding::decode<JSONValue>(text); }
std::string write(const JSONValue& v) { return KXJSONCoding::encode(v); }

TEST(JSONValue, KeepsBooleansIntegersAndDoublesApart) {
    const JSONValue v = parseValue(
        R"({"a":true,"b":1,"c":1.5,"d":2.0,"e":"s","f":[],"g":{},"h":null,"i":1e3,"j":-0.0})");
    const JSONValue expected = Object{
        {"a", true},      {"b", JSONValue(1)}, {"c", 1.5},         {"d", JSONValue(2)},
        {"e", "s"},       {"f", Array{}},      {"g", Object{}},    {"h", nullptr},
        {"i", JSONValue(1000)}, {"j", JSONValue(0)},
    };
    EXPECT_EQ(v, expected);
    EXPECT_TRUE(v.get<Object>()->at("d").is<std::int64_t>());
    EXPECT_TRUE(v.get<Object>()->at("a").is<bool>());
}

TEST(JSONValue, IntegersBeyondTheSigned64BitRangeBecomeDoubles) {
    struct Case {
        const char* text;
        JSONValue expected;
    } cases[] = {
        {"9223372036854775807", JSONValue(std::numeric_limits<std::int64_t>::max())},
        {"-9223372036854775808", JSONValue(std::numeric_limits<std::int64_t>::min())},
        {"9223372036854775808", JSONValue(9223372036854775808.0)},
        {"18446744073709551615", JSONValue(18446744073709551615.0)},
        {"-1e19", JSONValue(-1e19)},
        {"1e19", JSONValue(1e19)},
    };
    for (const auto& c : cases) {
        const JSONValue v = parseValue(c.text);
        EXPECT_EQ(v, c.expected) << c.text;
        EXPECT_EQ(v.storage().index(), c.expected.storage().index()) << c.text;
    }
}

// The case follows the number's exact value as written, never a rounded double: exact integers
// within int64 are int however they are spelled, everything else is double.
TEST(JSONValue, NumbersAreJudgedByTheirOwnText) {
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* text;
        JSONValue expected;
    } cases[] = {
        {"-9223372036854775809", JSONValue(-9223372036854775809.0)},
        {"-9223372036854775808.5", JSONValue(-9223372036854775808.5)},
        {"-9223372036854775808.0", JSONValue(int64Min)},
        {"-92233720368547758.08e2", JSONValue(int64Min)},
        {"9223372036854775807.0", JSONValue(int64Max)},
        {"9223372036854775807e0", JSONValue(int64Max)},
        {"9223372036854775808.0", JSONValue(9223372036854775808.0)},
        {"9007199254740993.0", JSONValue(std::int64_t{9007199254740993})},
        {"9007199254740993", JSONValue(std::int64_t{9007199254740993})},
        {"1735000000123.00001", JSONValue(1735000000123.00001)},
        {"1735000000123.000010e5", JSONValue(std::int64_t{173500000012300001})},
        {"3478.0000000000001", JSONValue(3478.0000000000001)},
        {"3478.0000000000000", JSONValue(3478)},
        {"0.5e1", JSONValue(5)},
        {"50e-1", JSONValue(5)},
        {"51e-1", JSONValue(5.1)},
        {"-0.0e-5", JSONValue(0)},
        {"0e999999999999999999999", JSONValue(0)},
        {"1e-999999999999999999999", JSONValue(0.0)},
        {"1e300", JSONValue(1e300)},
    };
    for (const auto& c : cases) {
        const JSONValue v = parseValue(c.text);
        EXPECT_EQ(v, c.expected) << c.text;
        EXPECT_EQ(v.storage().index(), c.expected.storage().index()) << c.text;
    }
}

TEST(JSONValue, EqualityIsByCaseAndPayloadAndHashFollowsIt) {
    EXPECT_NE(JSONValue(1), JSONValue(1.0));
    EXPECT_NE(JSONValue(true), JSONValue(1));
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    EXPECT_EQ(std::hash<JSONValue>{}(JSONValue(0.0)), std::hash<JSONValue>{}(JSONValue(-0.0)));
    const JSONValue a = Object{{"x", Array{1, "y", nullptr}}};
    const JSONValue b = parseValue(R"({"x":[1,"y",null]})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<JSONValue>{}(a), std::hash<JSONValue>{}(b));
    std::unordered_set<JSONValue> set{a, b, JSONValue(1), JSONValue(1.0)};
    EXPECT_EQ(set.size(), 3u);
}

TEST(JSONValue, WritesCompactSortedUnescapedSlashesAndRawUtf8) {
    const JSONValue v = Object{
        {"zeta", Object{{"b", 1}, {"a", Array{Object{{"y", 1}, {"x", 2}}}}}},
        {"alpha", "a/b \"q\" \\ \u00e9\u4e2d"},
        {"Beta", 2.5},
        {"ctl", std::string("\x01\n", 2)},
    };
    EXPECT_EQ(write(v),
              R"({"Beta":2.5,"alpha":"a/b \"q\" \\ )"
              "\u00e9\u4e2d"
              R"(","ctl":"\u0001\n","zeta":{"a":[{"x":2,"y":1}],"b":1}})");
}

TEST(JSONValue, DoublesRoundTripExactly) {
    for (double d : {0.1, 1.0 / 3.0, 1e300, -2.5e-308, 123456789.125, 5e-324}) {
        const JSONValue back = parseValue(write(JSONValue(d)));
        ASSERT_TRUE(back.is<double>()) << d;
        EXPECT_EQ(*back.get<double>(), d);
    }
    EXPECT_EQ(write(JSONValue(2.0)), "2.0");  // written as a double, read back as int 2
}

TEST(JSONValue, NonFiniteNumbersCannotBeWritten) {
    for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(thrownCase<EncodingError>([&] { write(JSONValue(d)); }), "invalidValue");
        EXPECT_EQ(thrownCase<EncodingError>([&] { write(Object{{"k", Array{d}}}); }),
                  "invalidValue");
    }
}

TEST(JSONValue, RejectsWhatIsNotOneCompleteJsonText) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (std::string text : {std::string(""), std::string("{"), std::string("{} x"),
                             std::string("[1,]"), std::string("{'a':1}"), std::string("nul"),
                             std::string("\"\xff\""), std::string("\"\\ud800\""),
                             std::string("1e400"), std::string("NaN"), deep}) {
        EXPECT_EQ(thrownCase<DecodingError>([&] { parseValue(text); }), "dataCorrupted") << text;
    }
    // A raw NUL byte is nowhere valid JSON, also after a complete value.
    using namespace std::string_view_literals;
    for (std::string_view text :
         {"{\"a\":1}\0garbage{{{"sv, "5\0x"sv, "5\0"sv, "\0"sv, "[1,\0 2]"sv, "\"a\0b\""sv}) {
        EXPECT_EQ(thrownCase<DecodingError>([&] { parseValue(text); }), "dataCorrupted")
            << ::testing::PrintToString(std::string(text));
    }
    const std::string ok = std::string(100, '[') + std::string(100, ']');
    EXPECT_NO_THROW(parseValue(ok));
    EXPECT_EQ(parseValue(" \n{ \"a\" : [ 1 , 2 ] }\n"), (Object{{"a", Array{1, 2}}}));
}

}  // namespace
}  // namespace kx
