/*
 * Checks how a ClipboardCoordinator numbers, keeps, refuses and answers clipboard offers, and
 * which received texts it accepts. The usual path is makeOffer, then answerRequest with the id
 * that the offer got. Two helpers turn the results of both calls into plain strings, so a refusal
 * can be compared in the same way as a text. The size limit is not written out here: the longest
 * accepted text is searched for first, and its encoded message is then measured.
 */
#include "transfer/ClipboardCoordinator.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "protocol/JSONCodingError.hpp"
#include "testsupport/ThrownError.hpp"
#include "transfer/tests/ClipTextShapes.hpp"

namespace kx {
namespace {

using testing::ClipTextShape;
using testing::clipTextShapes;
using testing::largestOfferedText;
using testing::thrownCase;
using testing::thrownError;
using Kind = ClipChannelMessage::Kind;

// A missing message and a message of another kind become marker strings, which cannot equal an id
// such as clip-1, so callers can compare without a null check.
std::string offerId(const std::optional<ClipChannelMessage>& message) {
    if (!message) return "<none>";
    const auto* offer = message->get<Kind::offer>();
    return offer ? offer->id : "<not an offer>";
}

// Gives the stored text, or the case name of the ClipboardError that refused the request. Other
// exception types pass through and fail the test.
std::string answered(const ClipboardCoordinator& c, const std::string& id,
                     ClipboardKind kind = ClipboardKind::text) {
    try {
        const ClipChannelMessage answer = c.answerRequest(id, kind);
        const auto* data = answer.get<Kind::data>();
        return data && data->text ? *data->text : "<no text>";
    } catch (const ClipboardError& e) {
        return std::string(e.caseName());
    }
}

TEST(ClipboardCoordinator, OffersAreNumberedAndAnsweredByTheirIds) {
    ClipboardCoordinator c(true);
    const auto first = c.makeOffer("h\xc3\xa9y", true);
    ASSERT_EQ(offerId(first), "clip-1");
    const auto* offer = first->get<Kind::offer>();
    EXPECT_EQ(offer->kinds, std::vector<ClipboardKind>{ClipboardKind::text});
    // Sizes count UTF-8 bytes, not characters: the accented letter takes two, so three letters
    // make 4.
    EXPECT_EQ(offer->sizes, (std::map<std::string, std::uint64_t>{{"text", 4}}));

    // Offering the same text again still takes a new id, and the older offer stays answerable.
    EXPECT_EQ(offerId(c.makeOffer("h\xc3\xa9y", true)), "clip-2");
    EXPECT_EQ(
        c.answerRequest("clip-1", ClipboardKind::text),
        ClipChannelMessage::data({"clip-1", ClipboardKind::text, "h\xc3\xa9y", std::nullopt}));
    EXPECT_EQ(answered(c, "clip-2"), "h\xc3\xa9y");
    // A known id asked for a kind it did not offer is refused like an unknown id.
    EXPECT_EQ(answered(c, "clip-1", ClipboardKind::image), "unknownOfferId");
    EXPECT_EQ(answered(c, "clip-2", ClipboardKind::files), "unknownOfferId");
    EXPECT_EQ(answered(c, "clip-3"), "unknownOfferId");
    EXPECT_EQ(answered(c, "pull-1700000000"), "unknownOfferId");
}

TEST(ClipboardCoordinator, OffersNeedTheUserOrAutomaticSync) {
    ClipboardCoordinator c(true);
    // The refused call takes no number, so the next offer is still clip-1.
    EXPECT_EQ(offerId(c.makeOffer("a", false)), "<none>");
    EXPECT_EQ(offerId(c.makeOffer("b", true)), "clip-1");
    c.setAutoSyncEnabled(true);
    EXPECT_TRUE(c.isAutoSyncEnabled());
    EXPECT_EQ(offerId(c.makeOffer("c", false)), "clip-2");
}

TEST(ClipboardCoordinator, NothingOutlivesTheGrantOrTheSession) {
    ClipboardCoordinator c(true);
    (void)c.makeOffer("secret", true);
    c.setAllowed(false);
    EXPECT_FALSE(c.isAllowed());
    // The error differs from that for a forgotten id: the permission is checked before the id is
    // looked up.
    EXPECT_EQ(answered(c, "clip-1"), "disabledInViewOnly");
    EXPECT_EQ(thrownCase<ClipboardError>([&] { (void)c.makeOffer("x", true); }),
              "disabledInViewOnly");

    // Granted again: the old text is gone and the next id does not reuse the old one.
    c.setAllowed(true);
    EXPECT_EQ(answered(c, "clip-1"), "unknownOfferId");
    EXPECT_EQ(offerId(c.makeOffer("next", true)), "clip-2");

    // Drops the stored texts but keeps the counter, so a late request for clip-2 cannot be
    // answered with a newer text.
    c.forgetOffers();
    EXPECT_EQ(answered(c, "clip-2"), "unknownOfferId");
    EXPECT_EQ(offerId(c.makeOffer("after the session", true)), "clip-3");
    EXPECT_EQ(answered(c, "clip-3"), "after the session");
}

TEST(ClipboardCoordinator, KeepsTheLastSixteenOffers) {
    ClipboardCoordinator c(true);
    // Of 20 offers the last 16 stay: clip-1 to clip-4 are gone, clip-5 to clip-20 still answer.
    for (int i = 1; i <= 20; ++i) (void)c.makeOffer("text " + std::to_string(i), true);
    for (int i = 1; i <= 20; ++i)
        EXPECT_EQ(answered(c, "clip-" + std::to_string(i)),
                  i <= 4 ? "unknownOfferId" : "text " + std::to_string(i));
}

// A text is judged by its data message as sent: escapes count against the channel's limit.
TEST(ClipboardCoordinator, TextsAreJudgedByTheirEncodedMessageBothWays) {
    for (const ClipTextShape& shape : clipTextShapes) {
        SCOPED_TRACE(shape.name);
        const std::string largest = largestOfferedText(shape);
        const std::string over = largest + shape.unit;

        ClipboardCoordinator c(true);
        ASSERT_EQ(offerId(c.makeOffer(largest, true)), "clip-1");
        const ClipChannelMessage answer = c.answerRequest("clip-1", ClipboardKind::text);
        const std::size_t sent = ClipboardCoordinator::encodedBytes(answer);
        EXPECT_LE(sent, ClipboardCoordinator::maxMessageBytes);
        // With the check above this pins the limit to within one unit: for the newline-heavy
        // shape, sent lies at most 6 bytes below it.
        EXPECT_GT(sent + shape.encodedUnitBytes, ClipboardCoordinator::maxMessageBytes);

        const auto error = thrownError<ClipboardError>([&] { (void)c.makeOffer(over, true); });
        ASSERT_TRUE(error);
        const auto* tooLarge = error->as<clipboard::TextTooLarge>();
        ASSERT_TRUE(tooLarge);
        // The reported size is that of the encoded message. A newline-heavy unit adds 4 bytes to
        // the text but 7 here.
        EXPECT_EQ(tooLarge->size, sent + shape.encodedUnitBytes);
        EXPECT_EQ(tooLarge->limit, ClipboardCoordinator::maxMessageBytes);
        EXPECT_EQ(offerId(c.makeOffer("small", true)), "clip-2") << "a refused offer takes no id";
        // Without the user or automatic sync the call returns before the size matters, so even
        // this text raises no error.
        EXPECT_EQ(offerId(c.makeOffer(over, false)), "<none>") << "no offer is made at all";

        // Received: the same rule, for the message as it arrived.
        EXPECT_EQ(ClipboardCoordinator::acceptedText(*answer.get<Kind::data>()), largest);
        // A received text that is too large gives an empty result, where makeOffer throws.
        EXPECT_FALSE(ClipboardCoordinator::acceptedText(
            {"clip-1", ClipboardKind::text, over, std::nullopt}));
    }
    const struct {
        ClipDataMessage message;
        bool accepted;
    } cases[] = {
        {{"clip-9", ClipboardKind::text, "hello", std::nullopt}, true},
        {{"clip-9", ClipboardKind::text, std::nullopt, std::nullopt}, false},
        {{"clip-9", ClipboardKind::image, "hello", std::nullopt}, false},
        {{"clip-9", ClipboardKind::text, "\xff not UTF-8", std::nullopt}, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(ClipboardCoordinator::acceptedText(k.message).has_value(), k.accepted)
            << k.message.text.value_or("<none>");
    ClipboardCoordinator c(true);
    // Invalid UTF-8 raises EncodingError, not ClipboardError, and takes no id either.
    EXPECT_THROW((void)c.makeOffer("\xff", true), EncodingError);
    EXPECT_EQ(offerId(c.makeOffer("after", true)), "clip-1");
}

TEST(ClipboardCoordinator, CallsFromManyThreadsGetDistinctIds) {
    ClipboardCoordinator c(true);
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::set<std::string> ids;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The other threads may push this offer out of the last sixteen before it is asked
                // for, so the answer below is not checked.
                const std::string id = offerId(c.makeOffer(std::to_string(t), true));
                (void)answered(c, id);
                if (t == 0 && i % 10 == 0) c.setAllowed(true);
                // Guards only the set. The coordinator calls stay outside the lock so that they
                // can overlap.
                std::lock_guard lock(mutex);
                ids.insert(id);
            }
        });
    for (auto& t : threads) t.join();
    // 4 threads with 50 offers each: a repeated id or a missing offer would make the set smaller.
    EXPECT_EQ(ids.size(), 200u);
}

}  // namespace
}  // namespace kx
