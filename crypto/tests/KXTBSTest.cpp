/*
 * Pins the byte layout of the records that the pairing code hashes: a 4-byte big-endian length and
 * the label, then a length and the bytes of each field in order. Numbers and booleans are written
 * as decimal text, and no field says which kind it is. Since peers must build identical bytes, the
 * tests compare whole records and the exact label texts.
 */
#include "crypto/KXTBS.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "crypto/tests/TestBytes.hpp"

namespace kx {
namespace {

using testbytes::ascii;
using testbytes::concat;
using testbytes::hex;
using Bytes = std::vector<std::uint8_t>;

TEST(KXTBS, EncodesTheDocumentedExamplesByteForByte) {
    // 0x0c is 12, the length of the label. Without fields the record ends there; no field count is
    // written.
    EXPECT_EQ(KXTBS::encode(KXTBSLabel::sealed, {}),
              concat({hex("0000000c"), ascii("kx/v1/sealed")}));
    const Bytes record =
        KXTBS::encode("kx/v1/sealed", {KXTBSField::string("s"), KXTBSField::uint64(5)});
    EXPECT_EQ(record, concat({hex("0000000c"), ascii("kx/v1/sealed"), hex("0000000173"),
                              hex("0000000135")}));
    // 4 + 12 for the label, then 4 + 1 for each of the two fields.
    EXPECT_EQ(record.size(), 26u);
}

TEST(KXTBS, FieldBytesOfEveryKindIncludingIntegerExtremes) {
    struct Case {
        const char* name;
        KXTBSField field;
        Bytes expected;  // length prefix + bytes
    };
    // Lengths count characters of the decimal text, sign included: -1 is the two bytes 2d 31, and
    // the int64 minimum has 20 characters (0x14) against 19 for the maximum. The minimum also has
    // no positive int64 counterpart, so an encoder cannot simply negate it.
    const Case cases[] = {
        {"int64 -1", KXTBSField::int64(-1), hex("000000022d31")},
        {"int64 0", KXTBSField::int64(0), hex("0000000130")},
        {"int64 min", KXTBSField::int64(std::numeric_limits<std::int64_t>::min()),
         concat({hex("00000014"), ascii("-9223372036854775808")})},
        {"int64 max", KXTBSField::int64(std::numeric_limits<std::int64_t>::max()),
         concat({hex("00000013"), ascii("9223372036854775807")})},
        {"int64 ms timestamp", KXTBSField::int64(1767225600123),
         concat({hex("0000000d"), ascii("1767225600123")})},
        {"uint64 0", KXTBSField::uint64(0), hex("0000000130")},
        {"uint64 max", KXTBSField::uint64(std::numeric_limits<std::uint64_t>::max()),
         concat({hex("00000014"), ascii("18446744073709551615")})},
        {"uint64 10", KXTBSField::uint64(10), hex("000000023130")},
        {"bool false", KXTBSField::boolean(false), hex("0000000130")},
        {"bool true", KXTBSField::boolean(true), hex("0000000131")},
        {"empty string", KXTBSField::string(""), hex("00000000")},
        {"empty data", KXTBSField::data({}), hex("00000000")},
        {"UTF-8 as is", KXTBSField::string("\xc3\xa9"), hex("00000002c3a9")},
        {"data as is, not as text", KXTBSField::data(hex("00ff")), hex("0000000200ff")},
    };
    // The label part is the same in each row, so a mismatch points at the field.
    const Bytes labelPart = concat({hex("00000001"), ascii("L")});
    for (const auto& c : cases)
        EXPECT_EQ(KXTBS::encode("L", {c.field}), concat({labelPart, c.expected})) << c.name;
}

TEST(KXTBS, OrderAndBoundariesChangeTheBytesButKindsDoNot) {
    const auto a = KXTBSField::string("alpha");
    const auto b = KXTBSField::string("beta");
    EXPECT_NE(KXTBS::encode("L", {a, b}), KXTBS::encode("L", {b, a}));
    // Both lists join to "abc". Only the length prefixes keep them apart: 2, ab, 1, c against 1,
    // a, 2, bc.
    EXPECT_NE(KXTBS::encode("L", {KXTBSField::string("ab"), KXTBSField::string("c")}),
              KXTBS::encode("L", {KXTBSField::string("a"), KXTBSField::string("bc")}));
    // Both fields encode as length 1 and the byte 31. The kinds and order of the fields must
    // therefore be fixed for each label, since the bytes cannot tell them.
    EXPECT_EQ(KXTBS::encode("L", {KXTBSField::string("1")}),
              KXTBS::encode("L", {KXTBSField::boolean(true)}));
    EXPECT_EQ(KXTBSField::string("42").rawBytes(), KXTBSField::int64(42).rawBytes());
    // Comparing fields does take the kind into account, unlike comparing their bytes.
    EXPECT_NE(KXTBSField::string("42"), KXTBSField::int64(42));

    // Fields gathered in a vector must encode like a braced list.
    const std::vector<KXTBSField> list{a, b};
    EXPECT_EQ(KXTBS::encode("L", list), KXTBS::encode("L", {a, b}));
}

TEST(KXTBSLabel, TheSeventeenLabels) {
    // A label is part of the encoded bytes, so altering one changes each hash made over it and
    // breaks agreement with peers that use the old text.
    const std::string_view labels[] = {
        KXTBSLabel::serverAuth,    KXTBSLabel::pairHello,    KXTBSLabel::pairHelloMAC,
        KXTBSLabel::pairHost,      KXTBSLabel::pairHostMAC,  KXTBSLabel::pairSAS,
        KXTBSLabel::pairConfirm,   KXTBSLabel::pairAck,      KXTBSLabel::pairCommit,
        KXTBSLabel::pairHelloCode, KXTBSLabel::pairHostCode, KXTBSLabel::pairSASCode,
        KXTBSLabel::connectReq,    KXTBSLabel::connectAcc,   KXTBSLabel::connectRej,
        KXTBSLabel::transcript,    KXTBSLabel::sealed};
    const char* expected[] = {
        "kx/v1/server-auth",     "kx/v1/pair/hello",     "kx/v1/pair/hello-mac",
        "kx/v1/pair/host",       "kx/v1/pair/host-mac",  "kx/v1/pair/sas",
        "kx/v1/pair/confirm",    "kx/v1/pair/ack",       "kx/v1/pair/commit",
        "kx/v1/pair/hello-code", "kx/v1/pair/host-code", "kx/v1/pair/sas-code",
        "kx/v1/connect/req",     "kx/v1/connect/acc",    "kx/v1/connect/rej",
        "kx/v1/transcript",      "kx/v1/sealed"};
    // Rows are matched by position, so a new label must go at the same place in both arrays.
    for (std::size_t i = 0; i < std::size(labels); ++i) EXPECT_EQ(labels[i], expected[i]);
}

}  // namespace
}  // namespace kx
