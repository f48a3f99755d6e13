/*
 * Pins the flat JSON form of the two pointer messages and the ways reading it can fail. Messages
 * come from the factory functions or from the decode helper, and get<kind>() yields the body only
 * for the kind the message holds. An unknown kind string raises the message type's own
 * DecodeError, while a missing tag or a bad field raises the codec's DecodingError. The last test
 * ties sending to control access.
 */
#include "protocol/PointerChannelMessage.hpp"

#include <gtest/gtest.h>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"
#include "testsupport/WireJSON.hpp"

namespace kx {
namespace {

using testing::expectWireForm;
using testing::thrownCase;
using testing::thrownError;

PointerChannelMessage decode(std::string_view text) {
    return KXJSONCoding::decode<PointerChannelMessage>(text);
}

TEST(PointerChannelMessage, EachKindHasItsFlatWireForm) {
    expectWireForm(PointerChannelMessage::move({0.25, 1, 2}),
                   R"({"seq":2,"t":"pm","x":0.25,"y":1.0})");
    // The sequence number is the largest unsigned 64-bit value. It would come out changed if it
    // passed through a double, whereas the coordinates are doubles and gain a ".0" when whole.
    expectWireForm(PointerChannelMessage::relative({-3.5, 4, 18446744073709551615ULL}),
                   R"({"dx":-3.5,"dy":4.0,"seq":18446744073709551615,"t":"pr"})");
    EXPECT_EQ(PointerChannelMessage::move({}).kindString(), "pm");
    EXPECT_EQ(PointerChannelMessage::relative({}).kind(), PointerChannelKind::relative);
}

TEST(PointerChannelMessage, ReadsOnlyItsKindsKeys) {
    const auto m = decode(R"({"t":"pm","x":1,"y":0,"seq":5,"dx":9,"dy":9})");
    ASSERT_TRUE(m.get<PointerChannelKind::move>());
    EXPECT_EQ(*m.get<PointerChannelKind::move>(), (PointerMoveMessage{1, 0, 5}));
    EXPECT_FALSE(m.get<PointerChannelKind::relative>());
}

TEST(PointerChannelMessage, RejectsUnknownKindsAndBadFields) {
    for (const char* kind : {"PM", "", "pm ", "move"}) {
        // The tag is the last key here, so decoding must not depend on the tag coming first.
        const std::string text = std::string(R"({"x":0,"y":0,"seq":1,"t":")") + kind + "\"}";
        const auto e = thrownError<PointerChannelMessage::DecodeError>([&] { decode(text); });
        ASSERT_TRUE(e) << kind;
        // Only the error's case is compared, not the kind string it carries.
        EXPECT_EQ(e->errorCase(), PointerChannelMessage::DecodeError(kind).errorCase());
    }
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"x":0,"y":0,"seq":1})", "keyNotFound"},
        {R"({"t":null,"x":0,"y":0,"seq":1})", "valueNotFound"},
        {R"({"t":1,"x":0,"y":0,"seq":1})", "typeMismatch"},
        {R"({"t":"pm","x":0,"seq":1})", "keyNotFound"},
        {R"({"t":"pm","x":0,"y":0,"seq":-1})", "typeMismatch"},
        {R"({"t":"pm","x":0,"y":0,"seq":1.5})", "typeMismatch"},
        {R"({"t":"pr","dx":"1","dy":0,"seq":1})", "typeMismatch"},
        {R"(["pm"])", "typeMismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { decode(c.text); }), c.error) << c.text;
}

TEST(PointerChannelMessage, NeedsControl) {
    EXPECT_EQ(PointerChannelMessage::grantToRead, RequiredGrant::control);
    // The three other grants are on and still do not make up for view access. The check below
    // turns it round: control alone is enough.
    EXPECT_FALSE(isGranted(PointerChannelMessage::grantToSend(PointerChannelKind::move),
                           SessionGrants{AccessLevel::view, true, true, true}));
    EXPECT_TRUE(isGranted(PointerChannelMessage::grantToSend(PointerChannelKind::relative),
                          SessionGrants{AccessLevel::control, false, false, false}));
}

}  // namespace
}  // namespace kx
