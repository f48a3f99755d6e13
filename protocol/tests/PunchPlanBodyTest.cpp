/*
 * Checks the JSON of the punch plan and punch ready bodies against literal text, then decodes that
 * text back to an equal value. The codec works field by field: it enforces spelling, number width
 * and required keys, but not whether the fields make sense together. Optional fields that are
 * absent leave no key behind.
 */
#include "protocol/PunchPlanBody.hpp"

#include <gtest/gtest.h>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;

TEST(PunchPlanBody, BirthdayPlanRoundTripsWithEveryPhaseBField) {
    // The sweep offset of 65535 is the largest unsigned 16-bit value. A plan further down with
    // 70000 is refused as typeMismatch, so the two together mark the edge of the field.
    const PunchPlanBody plan{
        3,
        {true, false, true, 1500},
        {PunchStrategy::birthday, DeviceRole::viewer, 256, 4096, PunchOrder::sweep, 65535, 8000},
        RelayPlanMode::afterFail,
        0};
    const std::string text = KXJSONCoding::encode(plan);
    EXPECT_EQ(text, R"({"attempt":3,"cooldownUntil":0,"phaseA":{"classic":true,"durationMs":1500,)"
                    R"("ipv6":false,"lan":true},"phaseB":{"hardSide":"viewer","hardSockets":256,)"
                    R"("maxProbes":4096,"order":"sweep","strategy":"birthday","sweepOffset":65535,)"
                    R"("timeoutMs":8000},"relay":"after_fail"})");
    EXPECT_EQ(KXJSONCoding::decode<PunchPlanBody>(text), plan);
}

TEST(PunchPlanBody, PhaseBOfStrategyNoneIsTheSingleKey) {
    const auto phaseB = KXJSONCoding::decode<PhaseBPlan>(R"({"strategy":"none"})");
    // The fields not named here keep their defaults. Equality with the decoded value shows that
    // missing keys leave those same defaults in place.
    EXPECT_EQ(phaseB, PhaseBPlan{.strategy = PunchStrategy::none});
    EXPECT_EQ(KXJSONCoding::encode(phaseB), R"({"strategy":"none"})");
    // The codec checks no relations between fields.
    EXPECT_EQ(KXJSONCoding::decode<PhaseBPlan>(R"({"strategy":"none","hardSide":"host"})").hardSide,
              DeviceRole::host);
}

TEST(PunchPlanBody, WireStringsAndWidthsAreExact) {
    // A valid phase A shared by the cases, so each plan below has one flaw and the error can come
    // from nothing else.
    const std::string phaseA =
        R"("phaseA":{"classic":false,"durationMs":1500,"ipv6":false,"lan":false})";
    struct Case {
        std::string json;
        const char* error;
    } cases[] = {
        {R"({"attempt":1,"cooldownUntil":0,)" + phaseA +
             R"(,"phaseB":{"strategy":"birthday","order":"Sweep"},"relay":"now"})",
         "dataCorrupted"},
        {R"({"attempt":1,"cooldownUntil":0,)" + phaseA +
             R"(,"phaseB":{"strategy":"none"},"relay":"afterFail"})",
         "dataCorrupted"},
        {R"({"attempt":1,"cooldownUntil":0,)" + phaseA +
             R"(,"phaseB":{"strategy":"pool","sweepOffset":70000},"relay":"now"})",
         "typeMismatch"},
        {R"({"attempt":1,"cooldownUntil":0,)" + phaseA + R"(,"relay":"now"})", "keyNotFound"},
    };
    // A misspelled enumeration string is dataCorrupted, because it is a string of the right type
    // with no matching case. A number too wide for its field is typeMismatch, and a missing phase
    // B is keyNotFound.
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { KXJSONCoding::decode<PunchPlanBody>(c.json); }),
                  c.error)
            << c.json;
}

TEST(PunchReadyBody, SampleListsAreLeftOutWhenAbsent) {
    const PunchReadyBody bare{2, 256, std::nullopt, std::nullopt};
    EXPECT_EQ(KXJSONCoding::encode(bare), R"({"attempt":2,"sockets":256})");
    // The second list is present but empty, which differs from absent: it is written as [] and
    // must come back as an empty list, not as nullopt.
    const PunchReadyBody pooled{2, 64, std::vector<StunSample>{{"s", "198.51.100.1", 1}},
                                std::vector<StunSample>{}};
    const std::string text = KXJSONCoding::encode(pooled);
    EXPECT_EQ(text,
              R"({"afterSamples":[],"attempt":2,"beforeSamples":[{"ip":"198.51.100.1","port":1,)"
              R"("via":"s"}],"sockets":64})");
    EXPECT_EQ(KXJSONCoding::decode<PunchReadyBody>(text), pooled);
}

}  // namespace
}  // namespace kx
