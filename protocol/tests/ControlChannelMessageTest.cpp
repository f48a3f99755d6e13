#include "protocol/ControlChannelMessage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <unordered_set>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"
#include "testsupport/WireJSON.hpp"

namespace kx {
namespace {

using testing::expectRoundTrip;
using testing::expectWireForm;
using testing::thrownCase;
using testing::thrownError;
using K = ControlChannelKind;
using M = ControlChannelMessage;

M decode(std::string_view text) {
    return KXJSONCoding::decode<M>(text);
}

const SessionGrants kGrants{AccessLevel::control, false, true, false};
constexpr const char* kGrantsJSON =
    R"({"access":"control","clipboard":true,"files":false,"mic":false})";

SessionStatsPayload stats() {
    SessionStatsPayload s;
    s.pathKind = PathKind::relay;
    s.family = IPFamily::ipv6;
    s.rttMs = 42.5;
    s.bytesSent = {10, 20, 0, 0};
    s.bytesRecv = {1, 2, 3, 4};
    s.width = 1280;
    s.height = 720;
    s.thermalState = ThermalStateLevel::serious;
    s.packetsLost = -1;
    return s;
}

// One message of every kind, each against its exact wire text.
TEST(ControlChannelMessage, EveryKindHasItsFlatWireForm) {
    const ControlHostState state{
        {{"1", "Main Display", 2880, 1800, 2, true}}, "1",         kGrants, {true, false},
        {true, AudioDriverStatus::missing},           std::nullopt};
    const std::string grants = kGrantsJSON;
    struct Case {
        M message;
        std::string text;
    } cases[] = {
        {M::hello({"s1", DeviceRole::host, "0.1.0", {"video.h264", "file.v1"}}),
         R"({"appVersion":"0.1.0","caps":["video.h264","file.v1"],"role":"host","sessionId":"s1","t":"hello"})"},
        {M::hostState(state),
         R"({"audio":{"downlinkAvailable":true,"micDriver":"missing"},"displayId":"1",)"
         R"("displays":[{"height":1800,"id":"1","name":"Main Display","primary":true,"scale":2.0,"width":2880}],)"
         R"("grants":)" +
             grants + R"(,"permissions":{"input":false,"screen":true},"t":"host.state"})"},
        {M::displaySelect({"69733378"}), R"({"displayId":"69733378","t":"display.select"})"},
        {M::videoPrefs({VideoQualityMode::clarity, 60, 3024}),
         R"({"maxFps":60,"maxWidth":3024,"mode":"clarity","t":"video.prefs"})"},
        {M::audioDownlink({true}), R"({"enabled":true,"t":"audio.downlink"})"},
        {M::micState({false}), R"({"enabled":false,"t":"mic.state"})"},
        {M::permChanged({{true, false}, SessionGrants{}}),
         R"({"grants":{"access":"view","clipboard":false,"files":false,"mic":false},)"
         R"("permissions":{"input":false,"screen":true},"t":"perm.changed"})"},
        {M::notice({"capture_failed", "Screen capture failed"}),
         R"({"code":"capture_failed","message":"Screen capture failed","t":"notice"})"},
        {M::stats(stats()),
         R"({"bitrateKbps":0.0,"bytesRecv":{"audio":2,"data":3,"file":4,"video":1},)"
         R"("bytesSent":{"audio":20,"data":0,"file":0,"video":10},"captureFps":0.0,"cpuPct":0.0,)"
         R"("decodeFps":0.0,"encodeFps":0.0,"family":"ipv6","height":720,"lossPct":0.0,)"
         R"("packetsLost":-1,"pathKind":"relay","renderFps":0.0,"rttMs":42.5,"t":"stats",)"
         R"("thermalState":"serious","width":1280})"},
        {M::ping({-5}), R"({"t":"ping","ts":-5})"},
        {M::pong({std::numeric_limits<std::int64_t>::max()}),
         R"({"t":"pong","ts":9223372036854775807})"},
        {M::end({SessionEndReason::takenOver, "Office iPad"}),
         R"({"peerName":"Office iPad","reason":"taken_over","t":"end"})"},
        {M::fileOffer({"tx-0123456789ab", "a/b.txt", 9007199254740993ULL, -1000,
                       FileDirection::toHost, std::nullopt}),
         R"({"dir":"toHost","mtime":-1000,"name":"a/b.txt","size":9007199254740993,"t":"file.offer","tid":"tx-0123456789ab"})"},
        {M::fileAccept({"tx-1", 16384, "b.txt"}),
         R"({"offset":16384,"t":"file.accept","target":"b.txt","tid":"tx-1"})"},
        {M::fileReject({"tx-1", "unable_to_accept"}),
         R"({"reason":"unable_to_accept","t":"file.reject","tid":"tx-1"})"},
        {M::fileEnd({"tx-1", std::string(64, 'a')}),
         R"({"sha256":")" + std::string(64, 'a') + R"(","t":"file.end","tid":"tx-1"})"},
        {M::fileResult({"tx-1", false, ""}),
         R"({"ok":false,"sha256":"","t":"file.result","tid":"tx-1"})"},
        {M::fileCancel({"tx-1"}), R"({"t":"file.cancel","tid":"tx-1"})"},
        {M::unlockScreen({"hunter2"}), R"({"password":"hunter2","t":"screen.unlock"})"},
        {M::unlockScreenResult({true, "unlocked"}),
         R"({"ok":true,"reason":"unlocked","t":"screen.unlock.result"})"},
    };
    static_assert(std::size(cases) == std::variant_size_v<ControlChannelPayload>);
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.kindString());
        EXPECT_EQ(static_cast<std::size_t>(c.message.kind()), index++);  // table order
        expectWireForm(c.message, c.text);
        // Through a JSONValue as well, the way a relayed payload travels.
        EXPECT_EQ(KXJSONCoding::fromJSONValue<M>(KXJSONCoding::toJSONValue(c.message)), c.message);
    }
}

TEST(ControlChannelMessage, KindsSharingAPayloadStayApart) {
    EXPECT_NE(M::audioDownlink({true}), M::micState({true}));
    EXPECT_NE(M::ping({1}), M::pong({1}));
    const std::unordered_set<M> set{M::audioDownlink({true}), M::micState({true}), M::ping({1}),
                                    M::pong({1}), M::stats(stats())};
    EXPECT_EQ(set.size(), 5u);
    EXPECT_TRUE(set.count(decode(KXJSONCoding::encode(M::stats(stats())))));
    EXPECT_NE(json::hashValue(stats()), json::hashValue(SessionStatsPayload{}));
    EXPECT_EQ(decode(R"({"t":"pong","ts":1})").kind(), K::pong);
    // Keys of other kinds are ignored.
    EXPECT_EQ(decode(R"({"t":"mic.state","enabled":true,"ts":3,"displayId":"x"})"),
              M::micState({true}));
}

TEST(ControlChannelMessage, OptionalFieldsReadNullAsAbsentAndAreLeftOut) {
    const char* hostState =
        R"({"t":"host.state","displays":[],"displayId":"main","grants":{"access":"view","mic":false,"clipboard":false,"files":false},)"
        R"("permissions":{"screen":false,"input":false},"audio":{"downlinkAvailable":true,"micDriver":"installed"},"screenLocked":null})";
    const M state = decode(hostState);
    EXPECT_FALSE(state.get<K::hostState>()->screenLocked);
    EXPECT_EQ(KXJSONCoding::encode(state).find("screenLocked"), std::string::npos);

    EXPECT_FALSE(decode(R"({"t":"video.prefs","mode":"smooth","maxFps":500})")
                     .get<K::videoPrefs>()
                     ->maxWidth);
    EXPECT_EQ(
        decode(R"({"t":"video.prefs","mode":"smooth","maxFps":-1})").get<K::videoPrefs>()->maxFps,
        -1);
    EXPECT_FALSE(
        decode(R"({"t":"end","reason":"viewer_closed","peerName":null})").get<K::end>()->peerName);
    EXPECT_FALSE(
        decode(R"({"t":"screen.unlock.result","ok":false})").get<K::unlockScreenResult>()->reason);
    EXPECT_TRUE(
        decode(R"({"t":"hello","sessionId":"s","role":"viewer","appVersion":"1","caps":[]})")
            .get<K::hello>()
            ->caps.empty());
    // An empty password decodes: the host answers it with "empty_password".
    EXPECT_EQ(decode(R"({"t":"screen.unlock","password":""})"), M::unlockScreen({""}));
}

TEST(ControlChannelMessage, RejectsUnknownKindsAndBadFields) {
    for (const char* kind : {"Hello", "host_state", "", "screen.unlock.Result", "file"}) {
        const auto e = thrownError<M::DecodeError>(
            [&] { decode(std::string(R"({"ts":1,"t":")") + kind + "\"}"); });
        ASSERT_TRUE(e) << kind;
        EXPECT_EQ(e->errorCase(), M::DecodeError(kind).errorCase());
    }
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"ts":1})", "keyNotFound"},
        {R"({"t":["ping"],"ts":1})", "typeMismatch"},
        {R"({"t":"end","reason":"closed"})", "dataCorrupted"},
        {R"({"t":"end"})", "keyNotFound"},
        {R"({"t":"hello","sessionId":"s","role":"server","appVersion":"1","caps":[]})",
         "dataCorrupted"},
        {R"({"t":"hello","sessionId":"s","role":"host","appVersion":"1","caps":[1]})",
         "typeMismatch"},
        {R"({"t":"video.prefs","mode":"smooth","maxFps":30.5})", "typeMismatch"},
        {R"({"t":"audio.downlink","enabled":"true"})", "typeMismatch"},
        {R"({"t":"ping","ts":9223372036854775808})", "typeMismatch"},
        {R"({"t":"perm.changed","permissions":{"screen":true,"input":true},"grants":{"access":"all","mic":false,"clipboard":false,"files":false}})",
         "dataCorrupted"},
        {R"({"t":"host.state","displays":[{"id":"1","name":"n","width":1,"height":1,"scale":1}],"displayId":"1",)"
         R"("grants":{"access":"view","mic":false,"clipboard":false,"files":false},"permissions":{"screen":true,"input":true},)"
         R"("audio":{"downlinkAvailable":true,"micDriver":"installed"}})",
         "keyNotFound"},
        {R"({"t":"stats","pathKind":"lan"})", "keyNotFound"},
        {R"({"t":"file.offer","tid":"x","name":"n","size":1,"dir":"toHost"})", "keyNotFound"},
        {R"({"t":"file.offer","tid":"x","name":"n","size":1,"mtime":0,"dir":"up"})",
         "dataCorrupted"},
        {R"({"t":"file.result","tid":"x","ok":false})", "keyNotFound"},
        {R"({"t":"screen.unlock","password":null})", "valueNotFound"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownCase<DecodingError>([&] { decode(c.text); }), c.error) << c.text;
}

TEST(ControlChannelMessage, DescriptionNeverShowsThePassword) {
    const std::string secret = "correct horse battery";
    std::ostringstream message;
    message << M::unlockScreen({secret});
    EXPECT_EQ(message.str(),
              R"(ControlChannelMessage{"password":"<redacted>","t":"screen.unlock"})");
    std::ostringstream record;
    record << ControlUnlockScreen{secret};
    EXPECT_EQ(record.str().find(secret), std::string::npos);
    EXPECT_EQ(::testing::PrintToString(M::unlockScreen({secret})).find(secret), std::string::npos);

    std::ostringstream other;
    other << M::ping({7});
    EXPECT_EQ(other.str(), R"(ControlChannelMessage{"t":"ping","ts":7})");
    SessionStatsPayload broken = stats();
    broken.rttMs = std::numeric_limits<double>::quiet_NaN();
    std::ostringstream unencodable;
    unencodable << M::stats(broken);
    EXPECT_EQ(unencodable.str(), R"(ControlChannelMessage(t: "stats", unencodable))");
    EXPECT_TRUE(thrownError<EncodingError>([&] { KXJSONCoding::encode(M::stats(broken)); }));
}

TEST(ControlChannelMessage, GrantsEachKindNeeds) {
    const SessionGrants none{AccessLevel::view, false, false, false};
    const SessionGrants all{AccessLevel::control, true, true, true};
    for (const K kind : allCases<K>()) {
        SCOPED_TRACE(wireString(kind));
        const bool file = wireString(kind).starts_with("file.");
        EXPECT_EQ(M::grantToActOn(kind), file ? RequiredGrant::files : RequiredGrant::none);
        EXPECT_EQ(isGranted(M::grantToSend(kind), none), !file && kind != K::unlockScreen);
        EXPECT_TRUE(isGranted(M::grantToSend(kind), all));
    }
    EXPECT_EQ(M::micState({true}).grantToSend(), RequiredGrant::microphone);
    EXPECT_EQ(M::micState({false}).grantToSend(), RequiredGrant::none);
    EXPECT_EQ(M::fileEnd({}).grantToSend(), RequiredGrant::files);
}

}  // namespace
}  // namespace kx
