/*
 * Checks how server addresses are parsed into a secure flag, host, port and request path, and
 * which are refused. Encrypted addresses may name any host, while plain ones must name a loopback
 * host. A refusal is an exception that carries the address as given.
 */
#include "KXSession/SignalingServerURL.hpp"

#include <gtest/gtest.h>

#include "KXSession/WebSocketSignalingClientError.hpp"

namespace kx {
namespace {

TEST(SignalingServerURLTest, AcceptsSecureAnywhereAndPlainOnlyOnLoopback) {
    struct Case {
        const char* text;
        SignalingServerURL expected;
    };
    // Scheme and host are matched without regard to case, and brackets around an IPv6 host are
    // dropped. A missing port becomes 443 or 80 by scheme, and a missing path becomes "/", even
    // before a query: "?a=b" turns into "/?a=b".
    const Case cases[] = {
        {"wss://Signal.Example.net/v1/ws", {true, "signal.example.net", 443, "/v1/ws"}},
        {"wss://signal.example.net:8443", {true, "signal.example.net", 8443, "/"}},
        {"wss://203.0.113.9/v1/ws?x=1", {true, "203.0.113.9", 443, "/v1/ws?x=1"}},
        {"wss://[2001:db8::1]:9000/v1/ws", {true, "2001:db8::1", 9000, "/v1/ws"}},
        {"WS://127.0.0.1:8080/v1/ws", {false, "127.0.0.1", 8080, "/v1/ws"}},
        {"ws://127.9.8.7/v1/ws", {false, "127.9.8.7", 80, "/v1/ws"}},
        {"ws://[::1]:8080/v1/ws", {false, "::1", 8080, "/v1/ws"}},
        {"ws://localhost:8080?a=b", {false, "localhost", 8080, "/?a=b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SignalingServerURL::parse(c.text), c.expected) << c.text;
}

TEST(SignalingServerURLTest, RefusesUnsafeAndMalformedAddresses) {
    // "localhost.example.net" shows that a host merely starting with a loopback name is still
    // remote. Ports must be plain digits from 1 to 65535, and an empty port after the colon is
    // refused rather than given the default.
    const char* refused[] = {
        "ws://signal.example.net/v1/ws",  // plain text to a remote host
        "ws://10.0.0.1:8080/v1/ws",
        "ws://[2001:db8::1]/v1/ws",
        "ws://localhost.example.net/",
        "http://127.0.0.1/v1/ws",
        "https://signal.example.net/v1/ws",
        "signal.example.net/v1/ws",
        "wss://user:pw@signal.example.net/v1/ws",
        "wss://signal.example.net/v1/ws#frag",
        "wss:///v1/ws",
        "wss://signal.example.net:/v1/ws",
        "wss://signal.example.net:0/v1/ws",
        "wss://signal.example.net:65536/v1/ws",
        "wss://signal.example.net:44a/v1/ws",
        "wss://[2001:db8::1/v1/ws",
        "wss://[nothing]/v1/ws",
        "wss://sig nal.example.net/v1/ws",
        "wss://signal.example.net/v1 ws",
    };
    for (const char* text : refused) {
        try {
            SignalingServerURL::parse(text);
            // Records the failure without leaving the test, so the remaining addresses are still
            // tried.
            ADD_FAILURE() << "accepted " << text;
        } catch (const WebSocketSignalingClientError& e) {
            ASSERT_TRUE(e.is<signalingclient::InvalidServerURL>()) << e.what();
            EXPECT_EQ(e.as<signalingclient::InvalidServerURL>()->url, text);
        }
    }
}

TEST(SignalingServerURLTest, LoopbackHosts) {
    for (const char* host : {"127.0.0.1", "127.255.0.3", "::1", "localhost", "LOCALHOST"})
        EXPECT_TRUE(SignalingServerURL::isLoopbackHost(host)) << host;
    for (const char* host : {"128.0.0.1", "::2", "::ffff:10.0.0.1", "localhost.", "0.0.0.0", ""})
        EXPECT_FALSE(SignalingServerURL::isLoopbackHost(host)) << host;
}

}  // namespace
}  // namespace kx
