/*
 * Pins the two text forms of the session grants: the canonical string and the JSON object. They
 * differ in key order and in how flags are written, so neither can stand in for the other. The
 * remaining test checks that the sixteen possible values are distinct.
 */
#include "protocol/SessionGrants.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;

// The canonical text is signed and hashed into the session keys: these vectors pin it for both
// sides and for the key-agreement code.
struct CanonicalVector {
    // The flags are given in the order mic, clipboard, files, which is also their order in the
    // canonical text.
    SessionGrants grants;
    const char* text;
};
constexpr CanonicalVector kCanonicalVectors[] = {
    {{AccessLevel::control, true, true, true}, "access=control;mic=1;clipboard=1;files=1"},
    {{AccessLevel::view, false, false, false}, "access=view;mic=0;clipboard=0;files=0"},
    {{AccessLevel::view, false, true, false}, "access=view;mic=0;clipboard=1;files=0"},
    {{AccessLevel::control, true, false, true}, "access=control;mic=1;clipboard=0;files=1"},
};

TEST(SessionGrants, CanonicalTextUsesDigitsInFixedOrder) {
    for (const auto& v : kCanonicalVectors) EXPECT_EQ(v.grants.canonicalString(), v.text);
}

TEST(SessionGrants, JSONHasAllFourKeysBothWays) {
    const SessionGrants grants{AccessLevel::view, false, true, false};
    // JSON keys are sorted, so mic comes last here although it follows access in the canonical
    // text.
    const std::string text = R"({"access":"view","clipboard":true,"files":false,"mic":false})";
    EXPECT_EQ(KXJSONCoding::encode(grants), text);
    EXPECT_EQ(KXJSONCoding::decode<SessionGrants>(text), grants);
    EXPECT_EQ(KXJSONCoding::decode<SessionGrants>(
                  R"({"access":"control","clipboard":true,"files":true,"mic":true,"x":0})"),
              (SessionGrants{AccessLevel::control, true, true, true}));

    // None of the four keys has a fallback: a missing one is an error and not a refused grant. The
    // number 1 is no substitute for true, although the canonical text writes 1.
    struct Bad {
        const char* text;
        const char* error;
    } bad[] = {
        {R"({"access":"view","clipboard":true,"mic":false})", "keyNotFound"},
        {R"({"access":"view","clipboard":true,"files":null,"mic":false})", "valueNotFound"},
        {R"({"access":"view","clipboard":1,"files":false,"mic":false})", "typeMismatch"},
        {R"({"access":"View","clipboard":true,"files":false,"mic":false})", "dataCorrupted"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(thrownCase<DecodingError>([&] { KXJSONCoding::decode<SessionGrants>(b.text); }),
                  b.error)
            << b.text;
}

TEST(SessionGrants, EveryCombinationHashesApart) {
    // Two access levels times eight flag patterns make 16. Bit 4 is mic, 2 clipboard and 1 files,
    // so bits = 5 turns on mic and files. The set drops a value only if it equals one already
    // stored.
    std::unordered_set<SessionGrants> all;
    for (const auto access : allCases<AccessLevel>())
        for (int bits = 0; bits < 8; ++bits)
            all.insert({access, (bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0});
    EXPECT_EQ(all.size(), 16u);
}

}  // namespace
}  // namespace kx
