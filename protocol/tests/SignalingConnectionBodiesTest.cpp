// Login, keep-alive and presence bodies: their exact JSON and what their readers may not receive.
#include "protocol/SignalingConnectionBodies.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;

// Compares the text first, so key order and number format count, then decodes the same text and
// expects an equal body.
template <class Body>
void expectWireForm(const Body& body, std::string_view text) {
    EXPECT_EQ(KXJSONCoding::encode(body), text);
    EXPECT_EQ(KXJSONCoding::decode<Body>(text), body);
}

TEST(SignalingConnectionBodies, WriteSortedKeysAndLeaveAbsentOptionalsOut) {
    expectWireForm(
        HelloBody{1, DeviceRole::host, DevicePlatform::macos, "0.1.0", "1"},
        R"({"appVersion":"0.1.0","build":"1","platform":"macos","protocol":1,"role":"host"})");
    // The first member is "t" and the second the server time. Sorted keys turn them round in the
    // text.
    expectWireForm(PongBody{5, 9}, R"({"serverTime":9,"t":5})");
    expectWireForm(PresenceStateBody{"h", PresenceStateStatus::offline, std::nullopt, std::nullopt},
                   R"({"hostId":"h","status":"offline"})");
    expectWireForm(WSErrorBody{ProtocolErrorCode::internal, "boom", std::nullopt},
                   R"({"code":"internal","message":"boom"})");
    // The empty reflector list is still written as [], because it is a required list. The last two
    // limits are optional and absent, so they leave no key. The server time is signed and may be
    // -1.
    expectWireForm(
        AuthOkBody{"d", -1, {}, {{"s", "stun.example.net", 3478}}, {65536, 25000, 60000, {}, {}}},
        R"({"deviceId":"d","limits":{"idleTimeoutMs":60000,"maxMessageBytes":65536,)"
        R"("pingIntervalMs":25000},"publicStun":[{"host":"stun.example.net","id":"s",)"
        R"("port":3478}],"reflectors":[],"serverTime":-1})");
    // The two flags are screen and then input, so this host can show its screen but not take
    // input.
    expectWireForm(
        PresenceUpdateBody{
            HostPresenceStatus::paused, {true, false, AudioDriverStatus::missing}, "2.0"},
        R"({"appVersion":"2.0","permissions":{"audioDriver":"missing","input":false,)"
        R"("screen":true},"status":"paused"})");
}

TEST(SignalingConnectionBodies, OptionalNullIsAbsentAndHostMayBeAnyLiteral) {
    // A null and a missing key mean the same for these optionals. The test above leaves both out
    // when writing.
    const auto state = KXJSONCoding::decode<PresenceStateBody>(
        R"({"hostId":"h","status":"online","permissions":null,"lastSeen":null})");
    EXPECT_FALSE(state.permissions);
    EXPECT_FALSE(state.lastSeen);
    const auto v6 =
        KXJSONCoding::decode<EndpointDescriptor>(R"({"id":"r","host":"2001:db8::1","port":65535})");
    // The host is plain text: an IPv6 address passes without brackets, beside the host names used
    // above. Port 65535 is the highest the field holds.
    EXPECT_EQ(v6, (EndpointDescriptor{"r", "2001:db8::1", 65535}));
}

TEST(SignalingConnectionBodies, RejectWhatTheirFieldTypesDoNotAllow) {
    // Each case carries its own decode call, because the body type differs from row to row and a
    // table of texts could not express that. The name labels a failure.
    struct Case {
        const char* name;
        std::function<void()> decode;
        const char* error;
    };
    // Builds a decode call for an endpoint with the given port. The text goes in as raw JSON, so
    // 65536 becomes a number and "3478" with its quotes a string.
    const auto endpoint = [](const char* port) {
        // Captures the pointer by value, since the parameter is gone when the call runs. The text
        // itself must live on, which string literals do.
        return [port] {
            KXJSONCoding::decode<EndpointDescriptor>(
                std::string(R"({"id":"r","host":"h","port":)") + port + "}");
        };
    };
    const Case cases[] = {
        {"auth.ok without reflectors",
         [] {
             // The list may be empty but not missing: publicStun passes here as [], and the absent
             // reflectors key is the error.
             KXJSONCoding::decode<AuthOkBody>(
                 R"({"deviceId":"d","serverTime":1,"publicStun":[],)"
                 R"("limits":{"maxMessageBytes":1,"pingIntervalMs":1,"idleTimeoutMs":1}})");
         },
         "keyNotFound"},
        {"port 65536", endpoint("65536"), "typeMismatch"},
        {"port -1", endpoint("-1"), "typeMismatch"},
        {"port as string", endpoint("\"3478\""), "typeMismatch"},
        {"unknown audio driver state",
         [] {
             // The bad string sits inside an optional member. Being optional excuses a missing or
             // null value, not a malformed one.
             KXJSONCoding::decode<PresenceStateBody>(
                 R"({"hostId":"h","status":"online",)"
                 R"("permissions":{"screen":true,"input":true,"audioDriver":"broken"}})");
         },
         "dataCorrupted"},
        {"host announcing offline",
         [] {
             // A presence state may say "offline", but a presence update uses a different
             // enumeration that has no such case.
             KXJSONCoding::decode<PresenceUpdateBody>(
                 R"({"status":"offline","appVersion":"1",)"
                 R"("permissions":{"screen":true,"input":true,"audioDriver":"installed"}})");
         },
         "dataCorrupted"},
        {"error code outside the fixed set",
         [] { KXJSONCoding::decode<WSErrorBody>(R"({"code":"teapot","message":"m"})"); },
         "dataCorrupted"},
        {"null message",
         [] { KXJSONCoding::decode<WSErrorBody>(R"({"code":"internal","message":null})"); },
         "valueNotFound"},
        {"fractional ping time", [] { KXJSONCoding::decode<PingBody>(R"({"t":1.5})"); },
         "typeMismatch"},
    };
    // A decode that throws nothing must fail here too, so each row names the error it expects.
    for (const auto& c : cases) EXPECT_EQ(thrownCase<DecodingError>(c.decode), c.error) << c.name;

    // A notice takes any code text.
    EXPECT_EQ(KXJSONCoding::decode<ServerNoticeBody>(R"({"code":"teapot","message":"m"})").code,
              "teapot");
}

}  // namespace
}  // namespace kx
