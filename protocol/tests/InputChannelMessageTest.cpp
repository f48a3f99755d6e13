#include "protocol/InputChannelMessage.hpp"

#include <gtest/gtest.h>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"
#include "testsupport/WireJSON.hpp"

namespace kx {
namespace {

using testing::expectWireForm;
using testing::thrownCase;
using testing::thrownError;
using K = InputChannelKind;

InputChannelMessage decode(std::string_view text) {
    return KXJSONCoding::decode<InputChannelMessage>(text);
}

TEST(InputChannelMessage, EachKindHasItsFlatWireForm) {
    struct Case {
        InputChannelMessage message;
        const char* text;
    } cases[] = {
        {InputChannelMessage::btn({MouseButton::right, true, 0.5, 0.75, 1}),
         R"({"b":"right","clicks":1,"down":true,"t":"btn","x":0.5,"y":0.75})"},
        {InputChannelMessage::scroll(
             {0, -2.5, ScrollUnit::pixel, ScrollPhase::momentumBegan, 1, 0}),
         R"({"dx":0.0,"dy":-2.5,"phase":"momentum_began","t":"scroll","unit":"pixel","x":1.0,"y":0.0})"},
        {InputChannelMessage::key({4294967295u, false}),
         R"({"down":false,"hid":4294967295,"t":"key"})"},
        {InputChannelMessage::mods({true, false, true, false, true, false}),
         R"({"capsLock":true,"command":false,"control":false,"fn":false,"option":true,"shift":true,"t":"mods"})"},
        {InputChannelMessage::text({"h\xC3\xA9/\"\n"}), R"({"s":"hé/\"\n","t":"text"})"},
        {InputChannelMessage::releaseAll(), R"({"t":"releaseAll"})"},
    };
    for (const auto& c : cases) expectWireForm(c.message, c.text);
    EXPECT_EQ(InputChannelMessage::releaseAll().kindString(), "releaseAll");
}

TEST(InputChannelMessage, DecodesWhatTheKindReadsAndIgnoresTheRest) {
    EXPECT_EQ(decode(R"({"t":"releaseAll","x":1,"s":"ignored"})"),
              InputChannelMessage::releaseAll());
    EXPECT_EQ(decode(R"({"t":"text","s":"","hid":3})"), InputChannelMessage::text({""}));
    // Out-of-table usages and odd click counts decode; the host decides what to inject.
    EXPECT_EQ(decode(R"({"t":"key","hid":200,"down":true})"),
              InputChannelMessage::key({200, true}));
    EXPECT_EQ(decode(R"({"t":"btn","b":"left","down":true,"x":-0.5,"y":2,"clicks":-3})")
                  .get<K::btn>()
                  ->clicks,
              -3);
}

TEST(InputChannelMessage, RejectsUnknownKindsAndBadFields) {
    for (const char* kind : {"releaseall", "Btn", "", "release_all"}) {
        const auto e = thrownError<InputChannelMessage::DecodeError>(
            [&] { decode(std::string(R"({"t":")") + kind + "\"}"); });
        ASSERT_TRUE(e) << kind;
        EXPECT_STREQ(e->what(), ("InputChannelMessage.DecodeError.unknownType(type: \"" +
                                 std::string(kind) + "\")")
                                    .c_str());
    }
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"t":"mods","shift":false,"control":false,"option":false,"command":false,"capsLock":false})",
         "keyNotFound"},
        {R"({"t":"key","hid":4294967296,"down":true})", "typeMismatch"},
        {R"({"t":"key","hid":4,"down":1})", "typeMismatch"},
        {R"({"t":"scroll","dx":0,"dy":0,"unit":"pixels","phase":"none","x":0,"y":0})",
         "dataCorrupted"},
        {R"({"t":"scroll","dx":0,"dy":0,"unit":"line","phase":"momentumBegan","x":0,"y":0})",
         "dataCorrupted"},
        {R"({"t":"btn","b":"left","down":true,"x":0,"y":0,"clicks":1.5})", "typeMismatch"},
        {R"({"t":"btn","b":"top","down":true,"x":0,"y":0,"clicks":1})", "dataCorrupted"},
        {R"({"t":"text","s":null})", "valueNotFound"},
        {R"({"t":"text"})", "keyNotFound"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { decode(c.text); }), c.error) << c.text;
}

TEST(InputChannelMessage, ReleaseAllIsTheOnlyKindSentWithoutControl) {
    const SessionGrants view{AccessLevel::view, true, true, true};
    EXPECT_TRUE(isGranted(InputChannelMessage::grantToSend(K::releaseAll), view));
    for (const K kind : {K::btn, K::scroll, K::key, K::mods, K::text})
        EXPECT_FALSE(isGranted(InputChannelMessage::grantToSend(kind), view));
    EXPECT_EQ(InputChannelMessage::grantToRead, RequiredGrant::control);
}

}  // namespace
}  // namespace kx
