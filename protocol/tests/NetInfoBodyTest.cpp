#include "protocol/NetInfoBody.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "protocol/KXJSONCoding.hpp"
#include "testsupport/ThrownError.hpp"

namespace kx {
namespace {

using testing::thrownCase;

std::vector<StunSample> samplesWithPorts(std::initializer_list<std::uint16_t> ports) {
    std::vector<StunSample> out;
    for (const auto p : ports)
        out.push_back({"stun" + std::to_string(out.size()), "203.0.113.7", p});
    return out;
}

TEST(NatMappingInfo, PortSpreadIsTheShortestArcHoldingAllPorts) {
    struct Case {
        std::initializer_list<std::uint16_t> ports;
        std::int64_t spread;
    } cases[] = {
        {{2000, 3000}, 1000},
        {{1100, 65535}, 77},  // across the wrap-around
        {{3000, 2000, 3000}, 1000},
        {{40000, 40000, 40000}, 0},
        {{80, 443, 1023}, 0},  // below 1024 only
        {{80, 5000}, 0},       // one port left
        {{}, 0},
        {{1024, 65535}, 1},
        {{1024, 33280}, 32256},  // two gaps of equal length
        {{1024, 10000, 20000, 30000, 40000, 50000, 60000}, 54512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NatMappingInfo::portSpreadOf(samplesWithPorts(c.ports)), c.spread)
            << "first port " << (c.ports.size() ? *c.ports.begin() : 0);
}

constexpr const char* kNetInfo =
    R"({"attempt":2,"iface":{"kind":"wifi","vpnActive":false},"ipv6":[],)"
    R"("lan":[{"ip":"192.168.1.20","port":50000}],"mapping":{"egressIps":["203.0.113.7"],)"
    R"("kind":"easy","portSpread":0,"samples":[{"ip":"203.0.113.7","port":40000,"via":"s1"}]},)"
    R"("primary":{"ip":"203.0.113.7","port":40000}})";

NetInfoBody netInfo() {
    return {2,
            {InterfaceKind::wifi, false},
            {{"192.168.1.20", 50000}},
            {},
            {NatMappingKind::easy, {{"s1", "203.0.113.7", 40000}}, {"203.0.113.7"}, 0},
            HostPort{"203.0.113.7", 40000}};
}

// kNetInfo with one top-level key replaced by raw JSON, or removed.
std::string withKey(const char* key, const char* value) {
    auto object = *KXJSONCoding::decode<JSONValue>(kNetInfo).get<JSONValue::Object>();
    if (value)
        object[key] = KXJSONCoding::decode<JSONValue>(value);
    else
        object.erase(key);
    return KXJSONCoding::encode(JSONValue(object));
}

TEST(NetInfoBody, EncodesEveryListAndLeavesAnAbsentPrimaryOut) {
    EXPECT_EQ(KXJSONCoding::encode(netInfo()), kNetInfo);
    EXPECT_EQ(KXJSONCoding::decode<NetInfoBody>(kNetInfo), netInfo());

    NetInfoBody bare = netInfo();
    bare.primary.reset();
    bare.lan.clear();
    bare.mapping = {NatMappingKind::unknown, {}, {}, 0};
    const std::string text = KXJSONCoding::encode(bare);
    EXPECT_EQ(text.find("primary"), std::string::npos);
    EXPECT_NE(text.find(R"("lan":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("samples":[])"), std::string::npos);
    EXPECT_EQ(KXJSONCoding::decode<NetInfoBody>(text), bare);

    EXPECT_FALSE(KXJSONCoding::decode<NetInfoBody>(withKey("primary", "null")).primary);
    EXPECT_EQ(KXJSONCoding::decode<NetInfoBody>(withKey("extra", R"({"a":[1]})")), netInfo());
}

TEST(NetInfoBody, FieldRulesFailTheWholeBody) {
    struct Case {
        const char* key;
        const char* value;  // nullptr: removed
        const char* error;
    } cases[] = {
        {"lan", nullptr, "keyNotFound"},
        {"lan", R"([{"ip":"10.0.0.1","port":65536}])", "typeMismatch"},
        {"lan", R"([{"ip":"10.0.0.1","port":-1}])", "typeMismatch"},
        {"primary", R"({"ip":"10.0.0.1"})", "keyNotFound"},
        {"iface", R"({"kind":"ethernet","vpnActive":false})", "dataCorrupted"},
        {"mapping", R"({"kind":"easy","samples":[],"egressIps":[],"portSpread":1.5})",
         "typeMismatch"},
        {"attempt", R"("1")", "typeMismatch"},
    };
    for (const auto& c : cases) {
        const std::string text = withKey(c.key, c.value);
        EXPECT_EQ(thrownCase<DecodingError>([&] { KXJSONCoding::decode<NetInfoBody>(text); }),
                  c.error)
            << text;
    }
    for (const char* port : {"0", "65535"})
        EXPECT_NO_THROW(KXJSONCoding::decode<NetInfoBody>(
            withKey("lan", (std::string(R"([{"ip":"10.0.0.1","port":)") + port + "}]").c_str())));
}

TEST(HostPort, HashesOverBothFields) {
    const std::unordered_set<HostPort> set{{"10.0.0.1", 1}, {"10.0.0.1", 2}, {"10.0.0.2", 1}};
    EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(set.count({"10.0.0.1", 2}), 1u);
}

}  // namespace
}  // namespace kx
