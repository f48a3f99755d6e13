/*
 * Checks the wire strings of the shared enumerations. A typed suite runs the same rules over each
 * listed type: string and case convert both ways, strings are unique within a type, and matching
 * is exact. The plain tests then pin single spellings, list sizes and the types that have a case
 * named unknown. fromWireString answers a bad string with an empty result, whereas the JSON codec
 * throws a DecodingError for it.
 */
#include "protocol/SharedEnumerations.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;

// The fixture holds nothing and exists to carry the type. An enumeration gets these checks only by
// being listed in AllEnumerations.
template <class E>
class WireEnumTest : public ::testing::Test {};

using AllEnumerations =
    ::testing::Types<DeviceRole, DevicePlatform, AccessLevel, ConnectPurpose, HostPresenceStatus,
                     PresenceStateStatus, AudioDriverStatus, ProtocolErrorCode, SessionEndReason,
                     IPFamily, InterfaceKind, NatMappingKind, PunchStrategy, PunchOrder,
                     RelayPlanMode, PathKind, SessionPhase, VideoQualityMode, MouseButton,
                     ScrollUnit, ScrollPhase, ClipboardKind, FileDirection, ThermalStateLevel>;
TYPED_TEST_SUITE(WireEnumTest, AllEnumerations);

// Both directions agree for every case, strings are unique, and JSON carries a plain string.
TYPED_TEST(WireEnumTest, WireStringsRoundTripAndAreUnique) {
    using E = TypeParam;
    // The set stores views, so it relies on wireString returning text that outlives the loop pass.
    std::set<std::string_view> seen;
    for (const E c : allCases<E>()) {
        const std::string_view wire = wireString(c);
        EXPECT_FALSE(wire.empty());
        // The insertion reports false when the string was already there, meaning two cases of one
        // type share a spelling.
        EXPECT_TRUE(seen.insert(wire).second) << wire;
        EXPECT_EQ(fromWireString<E>(wire), c);
        const std::string json = KXJSONCoding::encode(c);
        EXPECT_EQ(json, "\"" + std::string(wire) + "\"");
        EXPECT_EQ(KXJSONCoding::decode<E>(json), c);

        // Upper-casing must change the string for the check below to hold, so each wire string
        // needs at least one lower-case letter.
        std::string upper(wire);
        // std::toupper is undefined for negative values, and plain char may be signed, hence the
        // cast to unsigned char first.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(fromWireString<E>(upper)) << upper;
        EXPECT_FALSE(fromWireString<E>(" " + std::string(wire)));
    }
    EXPECT_FALSE(fromWireString<E>(""));
    EXPECT_EQ(thrownCase<DecodingError>([] { KXJSONCoding::decode<E>("\"no-such-case\""); }),
              "dataCorrupted");
    // A bare null counts as typeMismatch here, where the enumeration is the whole text. As the
    // value of a required object member, null is reported as valueNotFound.
    for (const char* notString : {"1", "true", "null", "{}", "[\"x\"]"})
        EXPECT_EQ(thrownCase<DecodingError>([&] { KXJSONCoding::decode<E>(notString); }),
                  "typeMismatch")
            << notString;
}

TEST(SharedEnumerations, CaseListsFollowDeclarationOrder) {
    // The sizes are fixed numbers, so adding or removing a case in one of these enumerations means
    // updating the count here.
    EXPECT_EQ(allCases<SessionEndReason>().size(), 17u);
    EXPECT_EQ(allCases<ProtocolErrorCode>().size(), 14u);
    EXPECT_EQ(allCases<SessionPhase>().size(), 9u);
    EXPECT_EQ(allCases<SessionEndReason>().front(), SessionEndReason::notPaired);
    EXPECT_EQ(allCases<SessionEndReason>().back(), SessionEndReason::internal);
    // The index is counted from zero, so this is the fifth case. Moving a case ahead of it breaks
    // the check even if its spelling stays the same.
    EXPECT_EQ(allCases<ScrollPhase>()[4], ScrollPhase::momentumBegan);
}

TEST(SharedEnumerations, SpellingsAreExact) {
    struct Check {
        // Both sides are plain integers, so one table can hold cases of different enumerations. An
        // empty value means that the string is refused.
        std::optional<int> decoded;
        std::optional<int> expected;
    };
    // Turns an optional case of whatever enumeration into its number and keeps an empty result
    // empty.
    auto as = [](auto v) { return v ? std::optional<int>(static_cast<int>(*v)) : std::nullopt; };
    // The spelling style belongs to the enumeration: "after_fail" uses an underscore, while
    // "toHost" and "awaitingApproval" are in camel case. The other style is refused each time, so
    // one naming rule cannot be applied to them all.
    const Check checks[] = {
        {as(fromWireString<RelayPlanMode>("after_fail")), static_cast<int>(RelayPlanMode::afterFail)},
        {as(fromWireString<RelayPlanMode>("afterFail")), std::nullopt},
        {as(fromWireString<ScrollPhase>("momentum_began")), static_cast<int>(ScrollPhase::momentumBegan)},
        {as(fromWireString<ScrollPhase>("momentumBegan")), std::nullopt},
        {as(fromWireString<FileDirection>("toHost")), static_cast<int>(FileDirection::toHost)},
        {as(fromWireString<FileDirection>("tohost")), std::nullopt},
        {as(fromWireString<SessionPhase>("awaitingApproval")), static_cast<int>(SessionPhase::awaitingApproval)},
        {as(fromWireString<SessionPhase>("awaiting_approval")), std::nullopt},
        {as(fromWireString<SessionEndReason>("permission_screen")), static_cast<int>(SessionEndReason::permissionScreen)},
        {as(fromWireString<ProtocolErrorCode>("bad_signature")), static_cast<int>(ProtocolErrorCode::badSignature)},
        {as(fromWireString<HostPresenceStatus>("offline")), std::nullopt},
    };
    // The message gives the position in the table, starting at 0: "check 2" is the
    // "momentum_began" row.
    for (std::size_t i = 0; i < std::size(checks); ++i)
        EXPECT_EQ(checks[i].decoded, checks[i].expected) << "check " << i;
}

TEST(SharedEnumerations, UnknownIsAnOrdinaryCaseOfOnlyThreeEnumerations) {
    // Here "unknown" is a value a peer may send. It is not a fallback: the typed suite shows that
    // an unrecognised string fails for these types too.
    EXPECT_EQ(fromWireString<PathKind>("unknown"), PathKind::unknown);
    EXPECT_EQ(fromWireString<NatMappingKind>("unknown"), NatMappingKind::unknown);
    EXPECT_EQ(fromWireString<ThermalStateLevel>("unknown"), ThermalStateLevel::unknown);
    EXPECT_FALSE(fromWireString<InterfaceKind>("unknown"));
    EXPECT_FALSE(fromWireString<SessionEndReason>("unknown"));
    EXPECT_FALSE(fromWireString<AudioDriverStatus>("unknown"));
    EXPECT_FALSE(fromWireString<ProtocolErrorCode>("unknown"));
}

}  // namespace
}  // namespace kx
