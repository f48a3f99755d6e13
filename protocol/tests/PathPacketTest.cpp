/*
 * Checks the binary packets sent over a path: their exact byte layout, their size limit, and which
 * error wins when several apply. Packets are built from fixed sample fields, encoded, compared
 * with literal bytes and decoded again. Relay data packets carry another encoded packet, so many
 * cases wrap one packet in another and expect the inner one to be checked too. Two helpers return
 * the error thrown by decoding or encoding, so that a test can compare its kind and numbers in one
 * line. Further tests cover the bytes that go into the MAC, the flag set, and equality with
 * hashing.
 */
#include "protocol/PathPacket.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownError;
using namespace pathpacket;

// A connection tag must be 8 bytes and a MAC 16; other lengths are refused when encoding. The
// values differ from byte to byte, so swapped or shifted bytes show up.
const PathTagBytes kTag{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
const PathTagBytes kMac{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Joins the parts in order, which lets expected packets be written field by field.
PathBytes cat(std::initializer_list<PathBytes> parts) {
    PathBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The same bytes as PathBytes, the type that cat takes. They are copied at start-up, so kTag and
// kMac must be defined first.
const PathBytes kTagBytes(kTag.begin(), kTag.end());
const PathBytes kMacBytes(kMac.begin(), kMac.end());

// The parameter type lets callers pass a single kind, such as PathPacket::Data, which converts to
// PathPacket on the way in.
PathBytes enc(const PathPacket& p) {
    return p.encoded();
}

PathPacket probe(PathFlags flags = PathFlags::nominate) {
    return PathPacket::Probe{kTag, 0x01020304, flags, 0x1122334455667788ULL, kMac};
}
// The wire form of probe() with its default flags, written by hand: type 1, tag 8, sequence 4,
// flags 2, time 8 and MAC 16 bytes make 39. Numbers are big-endian, and nominate is the value 2.
// Keep it in step with probe().
PathBytes probeBytes() {
    return cat({{0xD2},
                kTagBytes,
                {0x01, 0x02, 0x03, 0x04},
                {0x00, 0x02},
                {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
                kMacBytes});
}

// If nothing is thrown, the EXPECT records the failure and EmptyPacket is returned, so the test
// can go on without reading an empty optional. Even a test that expects EmptyPacket still fails
// then.
PathPacketError decodeError(const PathBytes& bytes) {
    const auto e = thrownError<PathPacketError>([&] { PathPacket::decode(bytes); });
    EXPECT_TRUE(e) << "decoded without error";
    return e.value_or(PathPacketError(EmptyPacket{}));
}
PathPacketError encodeError(const PathPacket& packet) {
    const auto e = thrownError<PathPacketError>([&] { (void)packet.encoded(); });
    EXPECT_TRUE(e) << "encoded without error";
    return e.value_or(PathPacketError(EmptyPacket{}));
}

// Every kind against its literal bytes, both ways.
TEST(PathPacket, EncodesEachKindToItsLayoutAndDecodesItBack) {
    // The expected bytes are literals, so a layout error made alike in encoder and decoder is
    // still caught. In the probeAck row, punch (1) and viaRelay (4) combine to 0x0005. A relayBind
    // token follows a two-byte length, while data and relayData simply run to the end of the
    // packet.
    struct Case {
        const char* name;
        PathPacket packet;
        PathBytes bytes;
    } cases[] = {
        {"data", PathPacket::Data{kTag, {0xDE, 0xAD}}, cat({{0xD1}, kTagBytes, {0xDE, 0xAD}})},
        {"empty data", PathPacket::Data{kTag, {}}, cat({{0xD1}, kTagBytes})},
        {"probe", probe(), probeBytes()},
        {"probeAck",
         PathPacket::ProbeAck{kTag, 7, PathFlags{PathFlags::punch, PathFlags::viaRelay}, 0xFFFF,
                              kMac},
         cat({{0xD3},
              kTagBytes,
              {0, 0, 0, 7},
              {0x00, 0x05},
              {0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
              kMacBytes})},
        {"close", PathPacket::Close{kTag, 0xA0B0C0D0, 0x0102, kMac},
         cat({{0xD5}, kTagBytes, {0xA0, 0xB0, 0xC0, 0xD0}, {0x01, 0x02}, kMacBytes})},
        {"relayBind",
         PathPacket::RelayBind{{0x10, 0x20, 0x30}},
         {0xDA, 0x00, 0x03, 0x10, 0x20, 0x30}},
        {"empty relayBind", PathPacket::RelayBind{{}}, {0xDA, 0x00, 0x00}},
        {"relayBindOk",
         PathPacket::RelayBindOk{0x0102030405060708ULL, 3, 0xFFFFFFFFFFFFFFFFULL},
         {0xDB, 1, 2, 3, 4, 5, 6, 7, 8, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"relayData", PathPacket::RelayData{42, probeBytes()},
         cat({{0xDC, 0, 0, 0, 0, 0, 0, 0, 42}, probeBytes()})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.packet.encoded(), c.bytes);
        EXPECT_EQ(PathPacket::decode(c.bytes), c.packet);
        EXPECT_EQ(PathPacket::tryDecode(c.bytes), c.packet);
    }
    EXPECT_EQ(PathPacket::decode(probeBytes()).type(), PathPacketType::probe);
    EXPECT_EQ(probeBytes().size(), PathPacket::probeLength);
}

// The type bytes have gaps, such as 0xD4 and 0xD6 to 0xD9, so a plain range check would accept
// bytes that name no packet.
TEST(PathPacket, TypeBytesConvertBothWays) {
    for (const PathPacketType t : allPathPacketTypes) EXPECT_EQ(pathPacketType(typeByte(t)), t);
    // The cast to int makes a failure print a number, since a uint8_t would be streamed as a
    // character.
    for (const std::uint8_t b : {0x00, 0xD0, 0xD4, 0xD6, 0xD7, 0xD8, 0xD9, 0xDD, 0xFF})
        EXPECT_FALSE(pathPacketType(b)) << int(b);
}

// The limit covers the whole packet, header included. Data has a 9-byte header, so 1391 bytes of
// payload give 1400 and 1392 give 1401. A relay wrapper adds 9 more: 1383 + 9 is a 1392-byte inner
// packet, and 1392 + 9 is again 1401.
TEST(PathPacket, SizeLimitOf1400Bytes) {
    const PathPacket largest = PathPacket::Data{kTag, PathBytes(1391, 0x5A)};
    const PathBytes bytes = largest.encoded();
    EXPECT_EQ(bytes.size(), 1400u);
    EXPECT_EQ(PathPacket::decode(bytes), largest);

    EXPECT_EQ(encodeError(PathPacket::Data{kTag, PathBytes(1392)}),
              PathPacketError(PacketTooLarge{1401}));
    // The header here is one type byte and two length bytes, so 1398 + 3 is 1401, and one byte
    // less just fits.
    EXPECT_EQ(encodeError(PathPacket::RelayBind{PathBytes(1398)}),
              PathPacketError(PacketTooLarge{1401}));
    EXPECT_EQ(enc(PathPacket::RelayBind{PathBytes(1397)}).size(), 1400u);
    // A 1392-byte data packet fits once but not wrapped for a relay.
    EXPECT_EQ(encodeError(PathPacket::RelayData{1, enc(PathPacket::Data{kTag, PathBytes(1383)})}),
              PathPacketError(PacketTooLarge{1401}));
}

// The checks run in the order empty, too large, unknown type, length, and then the inner packet of
// a relay. Truncated and UnexpectedLength hold the expected size first and the actual size second.
TEST(PathPacket, DecodeErrorsInTheirOrder) {
    // Needs n of at least 1, because the type is written to the first byte. The rest stays zero.
    const auto withLength = [](std::uint8_t type, std::size_t n) {
        PathBytes b(n, 0);
        b[0] = type;
        return b;
    };
    const PathBytes relayBindOk = enc(PathPacket::RelayBindOk{1, 0, 2});
    struct Case {
        const char* name;
        PathBytes bytes;
        PathPacketError expected;
    } cases[] = {
        {"empty", {}, EmptyPacket{}},
        {"too large, whatever its first byte", PathBytes(1401, 0x00), PacketTooLarge{1401}},
        {"too large data", withLength(0xD1, 1401), PacketTooLarge{1401}},
        {"unknown 0xD4", {0xD4, 1, 2, 3}, UnknownPacketType{0xD4}},
        {"unknown 0x00", {0x00}, UnknownPacketType{0x00}},
        {"data of 8", withLength(0xD1, 8), Truncated{9, 8}},
        {"probe of 38", withLength(0xD2, 38), Truncated{39, 38}},
        {"probe of 40", withLength(0xD2, 40), UnexpectedLength{39, 40}},
        {"probeAck of 1", {0xD3}, Truncated{39, 1}},
        {"close of 30", withLength(0xD5, 30), Truncated{31, 30}},
        {"close of 32", withLength(0xD5, 32), UnexpectedLength{31, 32}},
        {"relayBind of 2", {0xDA, 0x00}, Truncated{3, 2}},
        {"relayBind short token", {0xDA, 0x00, 0x05, 1, 2, 3, 4}, Truncated{8, 7}},
        {"relayBind long token", {0xDA, 0x00, 0x05, 1, 2, 3, 4, 5, 6}, UnexpectedLength{8, 9}},
        {"relayBind length beyond the limit", {0xDA, 0xFF, 0xFF, 1}, Truncated{65538, 4}},
        {"relayBindOk of 17", withLength(0xDB, 17), Truncated{18, 17}},
        {"relayBindOk of 19", withLength(0xDB, 19), UnexpectedLength{18, 19}},
        {"relayData of 17", withLength(0xDC, 17), Truncated{18, 17}},
        {"relay wrapping relayBindOk", cat({{0xDC, 0, 0, 0, 0, 0, 0, 0, 1}, relayBindOk}),
         InvalidRelayInnerPacket{0xDB}},
        {"relay wrapping relayBind",
         cat({{0xDC, 0, 0, 0, 0, 0, 0, 0, 1}, {0xDA, 0, 6, 1, 2, 3, 4, 5, 6}}),
         InvalidRelayInnerPacket{0xDA}},
        {"relay wrapping relayData",
         cat({{0xDC, 0, 0, 0, 0, 0, 0, 0, 1},
              enc(PathPacket::RelayData{2, enc(PathPacket::Data{kTag, {}})})}),
         InvalidRelayInnerPacket{0xDC}},
        {"relay wrapping a 40-byte probe",
         cat({{0xDC, 0, 0, 0, 0, 0, 0, 0, 1}, withLength(0xD2, 40)}), UnexpectedLength{39, 40}},
        {"relay wrapping an unknown type",
         cat({{0xDC, 0, 0, 0, 0, 0, 0, 0, 1}, withLength(0xD9, 9)}), UnknownPacketType{0xD9}},
        {"relay wrapping a relay wrapping garbage",
         cat({{0xDC, 0, 0, 0, 0, 0, 0, 0, 1}, {0xDC, 0, 0, 0, 0, 0, 0, 0, 2}, withLength(0xD3, 9)}),
         Truncated{39, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeError(c.bytes), c.expected) << decodeError(c.bytes).what();
        // tryDecode must agree with decode, but it reports only the kind of error through the
        // pointer, without the numbers.
        PathPacketError::Case failure;
        EXPECT_FALSE(PathPacket::tryDecode(c.bytes, &failure));
        EXPECT_EQ(PathPacketError(c.expected).errorCase(), failure);
    }
}

// The inner packet is kept as encoded bytes and has to be decoded in a second step. The wrapper is
// 9 + 39 = 48 bytes, and the id bytes 0x01, 0x00 read as 256, which would be 1 in the other byte
// order.
TEST(PathPacket, RelayDataKeepsTheInnerBytesAsReceived) {
    const PathBytes wrapped = cat({{0xDC, 0, 0, 0, 0, 0, 0, 0x01, 0x00}, probeBytes()});
    ASSERT_EQ(wrapped.size(), 48u);
    const PathPacket packet = PathPacket::decode(wrapped);
    ASSERT_TRUE(packet.as<PathPacket::RelayData>());
    EXPECT_EQ(packet.as<PathPacket::RelayData>()->allocationId, 256u);
    EXPECT_EQ(packet.as<PathPacket::RelayData>()->inner, probeBytes());
    EXPECT_EQ(PathPacket::decode(packet.as<PathPacket::RelayData>()->inner), probe());
}

// Both fields start one byte short. The tag is reported first, and only after it is repaired does
// the MAC error appear.
TEST(PathPacket, EncodeChecksFieldLengthsConnTagFirst) {
    PathPacket::Probe p = *probe().as<PathPacket::Probe>();
    p.connTag.pop_back();
    p.mac.pop_back();
    EXPECT_EQ(encodeError(p), PathPacketError(InvalidFieldLength{"connTag", 8, 7}));
    p.connTag = kTag;
    EXPECT_EQ(encodeError(p), PathPacketError(InvalidFieldLength{"mac", 16, 15}));
    EXPECT_STREQ(encodeError(p).what(),
                 "PathPacketError.invalidFieldLength(field: \"mac\", expected: 16, actual: 15)");

    // PathTagBytes(9) is nine zero bytes. Too long is refused just like too short, and an empty
    // field is reported with length 0.
    EXPECT_EQ(encodeError(PathPacket::Close{PathTagBytes(9), 1, 2, kMac}),
              PathPacketError(InvalidFieldLength{"connTag", 8, 9}));
    EXPECT_EQ(encodeError(PathPacket::ProbeAck{kTag, 1, {}, 2, {}}),
              PathPacketError(InvalidFieldLength{"mac", 16, 0}));
    EXPECT_EQ(encodeError(PathPacket::Data{{}, {}}),
              PathPacketError(InvalidFieldLength{"connTag", 8, 0}));
    // Relay wrapping: the inner packet must decode and be peer-to-peer.
    EXPECT_EQ(encodeError(PathPacket::RelayData{1, {0xD2, 0x00}}),
              PathPacketError(Truncated{39, 2}));
    EXPECT_EQ(encodeError(PathPacket::RelayData{1, {}}), PathPacketError(EmptyPacket{}));
    EXPECT_EQ(encodeError(PathPacket::RelayData{1, enc(PathPacket::RelayBindOk{})}),
              PathPacketError(InvalidRelayInnerPacket{0xDB}));
}

// The MAC covers everything in front of it: 1 + 8 + 4 + 2 + 8 = 23 bytes for a probe or its ack,
// and 1 + 8 + 4 + 2 = 15 for a close. It has to be computable before the MAC exists, so the mac
// field does not affect it.
TEST(PathPacket, MacInputIsTheHeadBeforeTheTag) {
    const PathBytes full = probeBytes();
    EXPECT_EQ(probe().macInput(), PathBytes(full.begin(), full.begin() + 23));
    PathPacket::Probe otherMac = *probe().as<PathPacket::Probe>();
    otherMac.mac = PathTagBytes(3, 0xFF);  // its length plays no part either
    EXPECT_EQ(PathPacket(otherMac).macInput(), probe().macInput());

    const PathPacket close = PathPacket::Close{kTag, 5, 6, kMac};
    const PathBytes closeBytes = close.encoded();
    EXPECT_EQ(close.macInput(), PathBytes(closeBytes.begin(), closeBytes.begin() + 15));
    const PathPacket ack = PathPacket::ProbeAck{kTag, 9, PathFlags::nominate, 77, kMac};
    const PathBytes ackBytes = ack.encoded();
    EXPECT_EQ(ack.macInput(), PathBytes(ackBytes.begin(), ackBytes.begin() + 23));

    // These kinds have no MAC field, so the result is empty and no error is thrown.
    for (const PathPacket& none :
         {PathPacket(PathPacket::Data{kTag, {1}}), PathPacket(PathPacket::RelayBind{{1}}),
          PathPacket(PathPacket::RelayBindOk{}),
          PathPacket(PathPacket::RelayData{1, probeBytes()})})
        EXPECT_FALSE(none.macInput());

    // The tag is part of the input, so its length is still checked here, unlike that of the MAC.
    const auto e = thrownError<PathPacketError>([] {
        (void)PathPacket(PathPacket::Close{PathTagBytes(7), 1, 2, kMac}).macInput();
    });
    EXPECT_EQ(e, PathPacketError(InvalidFieldLength{"connTag", 8, 7}));
}

// 257 is punch (1) plus the bit 256, which has no name. Decoding keeps that bit and encoding
// writes it back, so the bytes stay identical.
TEST(PathPacket, FlagsKeepUndefinedBitsAndActAsASet) {
    const PathPacket p = probe(PathFlags(257));
    const PathBytes bytes = p.encoded();
    const PathPacket back = PathPacket::decode(bytes);
    EXPECT_EQ(back.as<PathPacket::Probe>()->flags.rawValue, 257);
    EXPECT_TRUE(back.as<PathPacket::Probe>()->flags.contains(PathFlags::punch));
    EXPECT_EQ(back.encoded(), bytes);

    // From 1 and 2 the set becomes 3. The symmetric difference with {2, 4} leaves 1 and 4, and
    // removing 1 and then adding 4 gives 6.
    PathFlags f{PathFlags::punch, PathFlags::nominate};
    EXPECT_EQ(f.rawValue, 3);
    EXPECT_TRUE(PathFlags::punch.isSubset(f));
    EXPECT_TRUE(f.isSuperset(PathFlags::nominate));
    EXPECT_FALSE(f.contains(PathFlags::viaRelay));
    EXPECT_EQ(f - PathFlags::punch, PathFlags::nominate);
    EXPECT_EQ((f ^ PathFlags{PathFlags::nominate, PathFlags::viaRelay}),
              (PathFlags{PathFlags::punch, PathFlags::viaRelay}));
    EXPECT_EQ(f & PathFlags::nominate, PathFlags::nominate);
    f.remove(PathFlags::punch);
    f.insert(PathFlags::viaRelay);
    EXPECT_EQ(f.rawValue, 6);
    EXPECT_TRUE(PathFlags{}.isEmpty());
}

TEST(PathPacket, EqualityAndHashCoverKindAndFields) {
    const PathPacket probePacket = probe();
    const PathPacket ack =
        PathPacket::ProbeAck{kTag, 0x01020304, PathFlags::nominate, 0x1122334455667788ULL, kMac};
    EXPECT_NE(probePacket, ack);  // same fields, other kind
    EXPECT_EQ(probePacket, PathPacket::decode(probePacket.encoded()));
    // Lookup by a freshly decoded packet works only if equal packets hash alike. The last check
    // changes nothing but the flags and must not be found.
    std::unordered_set<PathPacket> set{probePacket, ack, PathPacket::RelayBindOk{1, 0, 2}};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.count(PathPacket::decode(probeBytes())));
    EXPECT_FALSE(set.count(probe(PathFlags::punch)));
}

}  // namespace
}  // namespace kx
