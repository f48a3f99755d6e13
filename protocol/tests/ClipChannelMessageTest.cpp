#include "protocol/ClipChannelMessage.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"
#include "testsupport/WireJSON.hpp"

namespace kx {
namespace {

using testing::expectWireForm;
using testing::thrownCase;
using testing::thrownError;

ClipChannelMessage decode(std::string_view text) {
    return KXJSONCoding::decode<ClipChannelMessage>(text);
}

TEST(ClipChannelMessage, EachKindHasItsFlatWireForm) {
    expectWireForm(
        ClipChannelMessage::offer(
            {"clip-1", {ClipboardKind::text, ClipboardKind::image}, {{"text", 5}, {"image", 0}}}),
        R"({"id":"clip-1","kinds":["text","image"],"sizes":{"image":0,"text":5},"t":"offer"})");
    expectWireForm(ClipChannelMessage::get({"pull-1700000000", ClipboardKind::text}),
                   R"({"id":"pull-1700000000","kind":"text","t":"get"})");
    expectWireForm(ClipChannelMessage::data({"clip-1", ClipboardKind::text, "a/b", "t-1"}),
                   R"({"id":"clip-1","kind":"text","t":"data","text":"a/b","tid":"t-1"})");
    // Absent text and tid are left out and read back as absent, not as empty strings.
    expectWireForm(ClipChannelMessage::data({"x", ClipboardKind::files, {}, {}}),
                   R"({"id":"x","kind":"files","t":"data"})");
    EXPECT_FALSE(decode(R"({"id":"x","kind":"text","t":"data","text":null})")
                     .get<ClipChannelKind::data>()
                     ->text);
}

TEST(ClipChannelMessage, HashesOverKindAndPayload) {
    const std::unordered_set<ClipChannelMessage> set{
        ClipChannelMessage::offer({"a", {ClipboardKind::text}, {{"text", 1}}}),
        ClipChannelMessage::offer({"a", {ClipboardKind::text}, {{"text", 2}}}),
        ClipChannelMessage::get({"a", ClipboardKind::text}),
        ClipChannelMessage::data({"a", ClipboardKind::text, std::nullopt, std::nullopt}),
        ClipChannelMessage::data({"a", ClipboardKind::text, "", std::nullopt})};
    EXPECT_EQ(set.size(), 5u);
    EXPECT_TRUE(set.count(decode(R"({"t":"offer","id":"a","kinds":["text"],"sizes":{"text":2}})")));
}

TEST(ClipChannelMessage, SizesKeysAreNotChecked) {
    const auto m = decode(R"({"t":"offer","id":"o","kinds":[],"sizes":{"whatever":1}})");
    EXPECT_EQ(m.get<ClipChannelKind::offer>()->sizes.at("whatever"), 1u);
    EXPECT_TRUE(decode(R"({"t":"offer","id":"o","kinds":["text"],"sizes":{}})")
                    .get<ClipChannelKind::offer>()
                    ->sizes.empty());
}

TEST(ClipChannelMessage, RejectsUnknownKindsAndBadFields) {
    const auto e = thrownError<ClipChannelMessage::DecodeError>([] { decode(R"({"t":"Offer"})"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCase(), ClipChannelMessage::DecodeError("Offer").errorCase());
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"t":"offer","id":"o","kinds":["text","video"],"sizes":{}})", "dataCorrupted"},
        {R"({"t":"offer","id":"o","kinds":["text"],"sizes":{"text":-1}})", "typeMismatch"},
        {R"({"t":"offer","id":"o","kinds":["text"],"sizes":{"text":1.5}})", "typeMismatch"},
        {R"({"t":"offer","id":"o","kinds":["text"]})", "keyNotFound"},
        {R"({"t":"get","id":"o","kind":"TEXT"})", "dataCorrupted"},
        {R"({"t":"data","kind":"text","text":"x"})", "keyNotFound"},
        {R"({"t":"data","id":"o","kind":"text","text":5})", "typeMismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { decode(c.text); }), c.error) << c.text;
}

TEST(ClipChannelMessage, NeedsTheClipboardGrant) {
    EXPECT_FALSE(isGranted(ClipChannelMessage::grantToSend(ClipChannelKind::data),
                           SessionGrants{AccessLevel::control, true, false, true}));
    EXPECT_TRUE(isGranted(ClipChannelMessage::grantToRead,
                          SessionGrants{AccessLevel::view, false, true, false}));
}

}  // namespace
}  // namespace kx
