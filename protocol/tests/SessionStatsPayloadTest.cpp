/*
 * Checks the JSON of the session statistics, first with the optional fields absent and then with
 * them set. One literal, kRequiredOnly, and the function requiredOnly() describe the same payload
 * as text and as a value, so a change to one needs the same change to the other. The field tests
 * derive their input from the literal through with(), which alters a single top-level member.
 */
#include "protocol/SessionStatsPayload.hpp"

#include <gtest/gtest.h>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"
#include "testsupport/WireJSON.hpp"

namespace kx {
namespace {

using testing::expectWireForm;
using testing::thrownCase;

// The video counter is 2^53 + 1, the first whole number a double cannot hold, so it survives only
// if counters are handled as integers.
constexpr const char* kRequiredOnly =
    R"({"bitrateKbps":1500.5,"bytesRecv":{"audio":0,"data":0,"file":0,"video":0},)"
    R"("bytesSent":{"audio":7,"data":0,"file":0,"video":9007199254740993},"captureFps":30.0,)"
    R"("cpuPct":12.5,"decodeFps":0.0,"encodeFps":29.5,"height":1080,"lossPct":0.25,)"
    R"("pathKind":"direct","renderFps":0.0,"rttMs":42.0,"thermalState":"nominal","width":1920})";

// The fields not assigned here, such as bytesRecv, decodeFps and renderFps, must default to zero,
// because the literal above lists them as zeros.
SessionStatsPayload requiredOnly() {
    SessionStatsPayload s;
    s.pathKind = PathKind::direct;
    s.rttMs = 42;
    s.lossPct = 0.25;
    // The order is video, audio, data, file, unlike the sorted keys in the JSON.
    s.bytesSent = {9007199254740993ULL, 7, 0, 0};
    s.captureFps = 30;
    s.encodeFps = 29.5;
    s.width = 1920;
    s.height = 1080;
    s.bitrateKbps = 1500.5;
    s.cpuPct = 12.5;
    s.thermalState = ThermalStateLevel::nominal;
    return s;
}

// kRequiredOnly with one member set to raw JSON, or removed when value is null.
std::string with(const std::string& key, const char* value) {
    JSONValue::Object object =
        *KXJSONCoding::decode<JSONValue>(kRequiredOnly).get<JSONValue::Object>();
    // A null pointer removes the member, while the text "null" sets it to JSON null. The two lead
    // to different errors for a required field: keyNotFound and valueNotFound.
    if (value)
        object[key] = KXJSONCoding::decode<JSONValue>(value);
    else
        object.erase(key);
    return KXJSONCoding::encode(JSONValue(object));
}

TEST(SessionStatsPayload, AbsentOptionalsLeaveExactlyTheRequiredKeys) {
    expectWireForm(requiredOnly(), kRequiredOnly);
    SessionStatsPayload full = requiredOnly();
    full.family = IPFamily::ipv4;
    // The packet loss counter is signed, so -1 is a legal value. The freeze counter refuses it in
    // the next test.
    full.packetsLost = -1;
    full.jitterMs = 3.5;
    full.freezeCount = 2;
    full.totalFreezesDurationSec = 0.5;
    full.availableOutgoingBitrateKbps = 2500;
    testing::expectRoundTrip(full);
    // Sorting puts this optional key ahead of bitrateKbps, so the start of the text is enough to
    // show that it is written.
    EXPECT_TRUE(KXJSONCoding::encode(full).starts_with(
        R"({"availableOutgoingBitrateKbps":2500.0,"bitrateKbps")"));
}

TEST(SessionStatsPayload, FieldRules) {
    const auto decode = [](const std::string& text) {
        return KXJSONCoding::decode<SessionStatsPayload>(text);
    };
    EXPECT_EQ(decode(with("thermalState", R"("unknown")")).thermalState,
              ThermalStateLevel::unknown);
    EXPECT_EQ(decode(with("packetsLost", R"(-1)")).packetsLost, -1);
    EXPECT_EQ(decode(with("family", R"(null)")).family, std::nullopt);
    // An unknown top-level key is dropped, leaving a value equal to the original.
    EXPECT_EQ(decode(with("t", R"("stats")")), requiredOnly());
    // The bytesSent case lacks only "file", which shows that the nested counters are required one
    // by one and do not default to zero when left out.
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {with("freezeCount", R"(-1)"), "typeMismatch"},
        {with("width", R"(1280.5)"), "typeMismatch"},
        {with("thermalState", R"("hot")"), "dataCorrupted"},
        {with("bytesSent", R"({"video":1,"audio":1,"data":0})"), "keyNotFound"},
        {with("rttMs", R"(null)"), "valueNotFound"},
        {with("lossPct", R"("0")"), "typeMismatch"},
        {with("thermalState", nullptr), "keyNotFound"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { decode(c.text); }), c.error) << c.text;
    // A byte counter with an extra key decodes and loses it.
    EXPECT_EQ(decode(with("bytesRecv", R"({"video":0,"audio":0,"data":0,"file":0,"x":1})")),
              requiredOnly());
}

}  // namespace
}  // namespace kx
