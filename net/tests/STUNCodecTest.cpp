/*
 * Checks the STUN codec against known bytes in both directions. Sample messages and hand-built
 * responses go through the parser, while built requests and success responses are compared byte
 * for byte or parsed back. For the case table, response() wraps chosen attributes in a header with
 * the sample id, withByte() alters one byte of it, and the parameterized test expects either an
 * address or nothing. Refused input has to give an empty optional, not an exception.
 */
#include "net/STUNCodec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Spaces are dropped before the digits are paired, so grouping is free: "2112a442" and "21 12 a4
// 42" give the same four bytes. A last digit without a partner is ignored.
Bytes hex(std::string text) {
    Bytes out;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// RFC 5769 sample messages (section 2), all with this transaction id.
const Bytes kSampleId = hex("b7e7a701 bc34d686 fa87dfae");
// The length field 0x58 counts the 88 bytes after the 20-byte header. Attribute 0006 states 9
// bytes but occupies 12, and its padding is 0x20, not zero.
const Bytes kSampleRequest =
    hex("00010058 2112a442 b7e7a701 bc34d686 fa87dfae"
        "80220010 5354554e 20746573 7420636c 69656e74"
        "00240004 6e0001ff"
        "80290008 932ff9b1 51263b36"
        "00060009 6576746a 3a683676 59202020"
        "00080014 9aeaa70c bfd8cb56 781ef2b5 b2d3f249 c1b571a2"
        "80280004 e57a3bcf");
const Bytes kSampleIPv4Response =
    hex("0101003c 2112a442 b7e7a701 bc34d686 fa87dfae"
        "8022000b 74657374 20766563 746f7220"
        "00200008 0001a147 e112a643"
        "00080014 2b91f599 fd9e90c3 8c7489f9 2af9ba53 f06be7d7"
        "80280004 c07d4c96");
// For IPv6 the address is XORed with the cookie followed by the transaction id: 0113a9fa ^
// 2112a442 gives 20010db8, then a5d3f179 ^ b7e7a701 gives 12345678.
const Bytes kSampleIPv6Response =
    hex("01010048 2112a442 b7e7a701 bc34d686 fa87dfae"
        "8022000b 74657374 20766563 746f7220"
        "00200014 0002a147 0113a9fa a5d3f179 bc25f4b5 bed2b9d9"
        "00080014 a382954e 4be67bf1 1784c97c 8292c275 bfe3ed41"
        "80280004 c8fb0b4c");

// The port a147 ^ 2112 is 8055, or 32853, and e112a643 ^ 2112a442 is c0000201, or 192.0.2.1. An
// 11-byte attribute padded to 12 precedes the address in both samples.
TEST(STUNCodec, ParsesTheSampleResponses) {
    EXPECT_EQ(STUNCodec::parseBindingResponse(kSampleIPv4Response, kSampleId),
              (STUNMappedAddress{"192.0.2.1", 32853}));
    EXPECT_EQ(STUNCodec::parseBindingResponse(kSampleIPv6Response, kSampleId),
              (STUNMappedAddress{"2001:db8:1234:5678:11:2233:4455:6677", 32853}));
}

TEST(STUNCodec, TheSampleRequestIsNoResponseButARequestTheResponderAnswers) {
    EXPECT_EQ(STUNCodec::parseBindingResponse(kSampleRequest, kSampleId), std::nullopt);
    EXPECT_EQ(STUNCodec::bindingRequestTransactionId(kSampleRequest), kSampleId);
    EXPECT_EQ(STUNCodec::bindingRequestTransactionId(kSampleIPv4Response), std::nullopt);
}

TEST(STUNCodec, BindingRequestUsesOnlyATwelveByteId) {
    const Bytes twelve(12, 0xAB);
    const auto given = STUNCodec::bindingRequest(std::span<const std::uint8_t>(twelve));
    EXPECT_EQ(given.transactionId, twelve);
    Bytes expected = hex("0001 0000 2112a442");
    expected.insert(expected.end(), twelve.begin(), twelve.end());
    EXPECT_EQ(given.bytes, expected);

    // An id of the wrong size is replaced, not padded or cut: twelve 0xAB bytes would be what
    // remains of the 13-byte one after truncation.
    for (std::size_t size : {0u, 11u, 13u}) {
        const Bytes wrong(size, 0xAB);
        const auto fresh = STUNCodec::bindingRequest(std::span<const std::uint8_t>(wrong));
        ASSERT_EQ(fresh.transactionId.size(), 12u) << size;
        EXPECT_NE(fresh.transactionId, Bytes(12, 0xAB)) << size;
        EXPECT_EQ(Bytes(fresh.bytes.end() - 12, fresh.bytes.end()), fresh.transactionId);
    }
    EXPECT_NE(STUNCodec::bindingRequest().transactionId, STUNCodec::bindingRequest().transactionId);
}

// A response header for the sample id followed by `attributes`, with the length field given or,
// when absent, the attributes' length.
Bytes response(const Bytes& attributes, std::optional<std::uint16_t> length = std::nullopt) {
    // An explicit length is written even when it contradicts the attributes, which lets a case
    // misstate the size.
    const std::uint16_t l = length.value_or(static_cast<std::uint16_t>(attributes.size()));
    // High byte first: the 12 bytes of kXorIPv4 give 00 0c.
    Bytes out{0x01, 0x01, static_cast<std::uint8_t>(l >> 8), static_cast<std::uint8_t>(l)};
    const Bytes cookie = hex("2112a442");
    out.insert(out.end(), cookie.begin(), cookie.end());
    out.insert(out.end(), kSampleId.begin(), kSampleId.end());
    out.insert(out.end(), attributes.begin(), attributes.end());
    return out;
}

const Bytes kXorIPv4 = hex("00200008 0001a147 e112a643");           // 192.0.2.1:32853
const Bytes kMappedIPv4 = hex("00010008 00010050 0a000001");        // 10.0.0.1:80
const Bytes kMappedIPv4Second = hex("00010008 00010051 0a000002");  // 10.0.0.2:81

struct ParseCase {
    // Ends up in the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Bytes datagram;
    std::optional<STUNMappedAddress> expected;
};

class STUNParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(STUNParse, Case) {
    EXPECT_EQ(STUNCodec::parseBindingResponse(GetParam().datagram, kSampleId), GetParam().expected);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Works on a copy, so the argument stays intact. The index is unchecked and must lie inside b; in
// a header, bytes 0-1 are the type, 4-7 the cookie and 8-19 the id.
Bytes withByte(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

// The first three cases fix the choice among attributes: the XORed address wins even when it comes
// second, an undecodable one (family 3) is passed over, and a 3-byte attribute takes 4 bytes. The
// length cases claim 16 bytes where 12 follow, an attribute value of 16 where 8 are left, and 3
// bytes, less than one attribute header.
INSTANTIATE_TEST_SUITE_P(
    Cases, STUNParse,
    ::testing::Values(
        ParseCase{"XorAfterMappedWins", response(concat({kMappedIPv4, kXorIPv4})),
                  STUNMappedAddress{"192.0.2.1", 32853}},
        ParseCase{"FirstDecodableMappedIsKept",
                  response(concat({hex("00010004 00030050"), kMappedIPv4, kMappedIPv4Second})),
                  STUNMappedAddress{"10.0.0.1", 80}},
        ParseCase{"UnknownAttributesAreSkippedWithPadding",
                  response(concat({hex("80220003 61626300"), kMappedIPv4})),
                  STUNMappedAddress{"10.0.0.1", 80}},
        ParseCase{"LengthClaimsMoreThanTheDatagram", response(kXorIPv4, 16), std::nullopt},
        ParseCase{"AttributeRunsPastTheMessage", response(hex("00200010 0001a147 e112a643")),
                  std::nullopt},
        ParseCase{"HeaderOnlyWithLengthZero", response({}), std::nullopt},
        ParseCase{"LengthThreeHasNoAttributes", response(hex("000000"), 3), std::nullopt},
        ParseCase{"OtherTransactionId", withByte(response(kXorIPv4), 19, 0x00), std::nullopt},
        ParseCase{"WrongCookie", withByte(response(kXorIPv4), 4, 0x22), std::nullopt},
        ParseCase{"ErrorResponseType", withByte(response(kXorIPv4), 1, 0x11), std::nullopt},
        ParseCase{"NoAddressAttribute", response(hex("80220004 61626364")), std::nullopt},
        ParseCase{"UnknownFamily", response(hex("00200008 0003a147 e112a643")), std::nullopt},
        ParseCase{"IPv6FamilyWithIPv4Length", response(hex("00200008 0002a147 e112a643")),
                  std::nullopt},
        ParseCase{"TooShortForAHeader", Bytes(19, 0x01), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(STUNCodec, DecodeAddressOfThePartsExample) {
    EXPECT_EQ(STUNCodec::decodeAddress(hex("0001a147 e112a643"), true, kSampleId),
              (STUNMappedAddress{"192.0.2.1", 32853}));
    // Without the XOR the bytes are read as they stand: e1 12 a6 43 is 225.18.166.67.
    EXPECT_EQ(STUNCodec::decodeAddress(hex("0001a147 e112a643"), false, kSampleId),
              (STUNMappedAddress{"225.18.166.67", 0xA147}));
    // Three bytes end in the middle of the port.
    EXPECT_EQ(STUNCodec::decodeAddress(hex("000100"), true, kSampleId), std::nullopt);
    EXPECT_EQ(STUNCodec::parseBindingResponse(kSampleIPv4Response, Bytes(11, 0)), std::nullopt);
}

TEST(STUNCodec, SuccessResponseRoundTripsBothFamilies) {
    for (const STUNMappedAddress& mapped :
         {STUNMappedAddress{"198.51.100.1", 40000}, STUNMappedAddress{"2001:db8::7", 1}}) {
        const auto bytes = STUNCodec::bindingSuccessResponse(kSampleId, mapped);
        // Stops the test on an empty result, which the next line would dereference.
        ASSERT_TRUE(bytes);
        EXPECT_EQ(STUNCodec::parseBindingResponse(*bytes, kSampleId), mapped);
    }
    // The sample response without its optional attributes is what the responder builds.
    EXPECT_EQ(STUNCodec::bindingSuccessResponse(kSampleId, {"192.0.2.1", 32853}),
              response(kXorIPv4));
    EXPECT_EQ(STUNCodec::bindingSuccessResponse(kSampleId, {"not an ip", 1}), std::nullopt);
    EXPECT_EQ(STUNCodec::bindingSuccessResponse(Bytes(3, 0), {"192.0.2.1", 1}), std::nullopt);
}

}  // namespace
}  // namespace kx
