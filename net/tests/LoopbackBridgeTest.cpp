/*
 * Drives the bridge over real loopback sockets, with a plain UDP socket in the part of WebRTC. A
 * datagram sent to the bridge's port reaches the handler given to start, on the bridge's own
 * thread, and its sender's port becomes the target of sendToWebRTC. Because delivery happens on
 * another thread, the tests first wait for packets to arrive and then look at the learned port or
 * send a reply. The lifetime tests count named threads and open descriptors across the process, so
 * what is opened before or after each count matters.
 */
#include "net/LoopbackBridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "net/BoundUDPSocket.hpp"
#include "testsupport/TestProcess.hpp"

namespace kx {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Collects what the bridge hands on, for the test thread to wait on.
class Received {
  public:
    LoopbackBridge::PacketHandler handler() {
        return [this](Bytes bytes) {
            // This runs on the bridge's thread while the test thread reads packets_, so both sides
            // take the lock.
            std::lock_guard guard(lock_);
            packets_.push_back(std::move(bytes));
            changed_.notify_all();
        };
    }
    // The packets once there are at least n, or what arrived within a generous bound.
    std::vector<Bytes> waitFor(std::size_t n) {
        std::unique_lock guard(lock_);
        // The predicate is tested before sleeping, so packets that came earlier count. On a
        // timeout the short list is returned and the caller's comparison fails instead of hanging.
        changed_.wait_for(guard, 10s, [&] { return packets_.size() >= n; });
        return packets_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Bytes> packets_;
};

// Port 0 lets the kernel pick a free port, which localPort then reports.
std::unique_ptr<BoundUDPSocket> localSocket(const char* address = "127.0.0.1") {
    return std::make_unique<BoundUDPSocket>(std::nullopt, false, std::string(address), 0);
}

// The bridge is built along with the fixture, so its port is usable before start, while its thread
// begins only with start.
class LoopbackBridgeTest : public ::testing::Test {
  protected:
    // The bridge threads of earlier tests have left the process's list: counts start at none.
    void SetUp() override {
        ASSERT_EQ(test::threadsNamedOnceGone(LoopbackBridge::kThreadName), 0u);
    }
    void sendToBridge(BoundUDPSocket& from, const Bytes& bytes) {
        from.send(bytes, UDPPeerAddress("127.0.0.1", bridge->port(), false));
    }
    // The next datagram a local socket receives, if one arrives.
    static std::optional<Bytes> nextAt(BoundUDPSocket& socket) {
        // The wait is bounded, so a missing datagram shows up as nullopt and not as a blocked
        // test.
        if (!socket.waitReadable(5000)) return std::nullopt;
        auto got = socket.receive(4096);
        if (!got) return std::nullopt;
        return got->data;
    }

    std::unique_ptr<LoopbackBridge> bridge = std::make_unique<LoopbackBridge>();
    Received received;
};

TEST_F(LoopbackBridgeTest, NothingGoesToWebRTCBeforeItHasSpoken) {
    auto webrtc = localSocket();
    bridge->start(received.handler());
    // No port is known yet, so this packet is dropped and not queued: the first datagram read
    // below is 2, not 1.
    bridge->sendToWebRTC(Bytes{1});
    EXPECT_FALSE(bridge->webrtcLocalPort().has_value());

    sendToBridge(*webrtc, Bytes{0xAA});
    ASSERT_EQ(received.waitFor(1), (std::vector<Bytes>{{0xAA}}));
    // Checked without a further wait, which relies on the bridge recording the port before it
    // calls the handler.
    EXPECT_EQ(bridge->webrtcLocalPort(), webrtc->localPort());

    // The first thing WebRTC receives is what was sent after its port became known.
    bridge->sendToWebRTC(Bytes{2});
    EXPECT_EQ(nextAt(*webrtc), (Bytes{2}));
}

TEST_F(LoopbackBridgeTest, ForeignSourcesAreDroppedAndTheLastLocalSenderWins) {
    auto foreign = localSocket("127.0.0.2");
    auto first = localSocket();
    auto second = localSocket();
    bridge->start(received.handler());

    sendToBridge(*foreign, Bytes{0xF0});
    sendToBridge(*first, Bytes{1});
    sendToBridge(*second, Bytes{2});
    // The foreign datagram was sent first, so if it were forwarded, 0xF0 would stand at the front
    // of this list.
    ASSERT_EQ(received.waitFor(2), (std::vector<Bytes>{{1}, {2}}));
    EXPECT_EQ(bridge->webrtcLocalPort(), second->localPort());

    bridge->sendToWebRTC(Bytes{0x22});
    EXPECT_EQ(nextAt(*second), (Bytes{0x22}));

    // Back to the first sender: it receives only what was sent after it spoke again.
    sendToBridge(*first, Bytes{3});
    // Waiting for the third packet makes sure the bridge has switched back to the first sender
    // before 0x11 goes out.
    ASSERT_EQ(received.waitFor(3).size(), 3u);
    bridge->sendToWebRTC(Bytes{0x11});
    EXPECT_EQ(nextAt(*first), (Bytes{0x11}));
    EXPECT_EQ(received.waitFor(3).size(), 3u);
    EXPECT_FALSE(foreign->waitReadable(0));
}

TEST_F(LoopbackBridgeTest, ASecondStartKeepsTheFirstHandlerAndThread) {
    Received ignored;
    bridge->start(received.handler());
    bridge->start(ignored.handler());
    EXPECT_EQ(test::threadsNamed(LoopbackBridge::kThreadName), 1u);

    auto webrtc = localSocket();
    sendToBridge(*webrtc, Bytes{5});
    EXPECT_EQ(received.waitFor(1), (std::vector<Bytes>{{5}}));
    bridge->stop();
    // Waiting for zero packets returns at once, so this just reads the list under its lock.
    EXPECT_TRUE(ignored.waitFor(0).empty());
}

TEST_F(LoopbackBridgeTest, StopEndsTheThreadClosesTheSocketAndIsIdempotent) {
    auto webrtc = localSocket();
    // The count already includes both the test socket and the bridge's socket, which was opened
    // with the fixture.
    const std::size_t open = test::openDescriptorCount();
    bridge->start(received.handler());
    sendToBridge(*webrtc, Bytes{1});
    ASSERT_EQ(received.waitFor(1).size(), 1u);

    bridge->stop();
    EXPECT_EQ(test::threadsNamedOnceGone(LoopbackBridge::kThreadName), 0u);
    // If 12 descriptors were open before, 11 remain: the bridge's socket is gone and start has
    // left nothing else open.
    EXPECT_EQ(test::openDescriptorCount(), open - 1);
    bridge->stop();
    bridge->sendToWebRTC(Bytes{9});
    // Silence can't be waited for, so a short bound stands in for it.
    EXPECT_FALSE(webrtc->waitReadable(100));

    // No restart: a stopped bridge forwards nothing and starts no thread.
    bridge->start(received.handler());
    EXPECT_EQ(test::threadsNamed(LoopbackBridge::kThreadName), 0u);
}

TEST_F(LoopbackBridgeTest, CandidateLineIsExact) {
    EXPECT_EQ(bridge->loopbackCandidate(), "candidate:1 1 udp 2130706431 127.0.0.1 " +
                                               std::to_string(bridge->port()) + " typ host");
    EXPECT_NE(bridge->port(), 0);
}

TEST_F(LoopbackBridgeTest, LongDatagramsReachTheHandlerTruncated) {
    auto webrtc = localSocket();
    bridge->start(received.handler());
    Bytes big(3000);
    // The pattern repeats every 251 bytes, not every 256, so a slice shifted by a power of two
    // would not match.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
    sendToBridge(*webrtc, big);
    auto got = received.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    // The tail is discarded and does not arrive as a second packet. The limit has to stay below
    // 3000 for this to test anything.
    EXPECT_EQ(got[0], Bytes(big.begin(), big.begin() + LoopbackBridge::kReceiveLimit));
}

TEST(LoopbackBridge, LeavesNoDescriptorOrThreadBehind) {
    const std::size_t open = test::openDescriptorCount();
    {
        LoopbackBridge neverStarted;
        // Construction alone opens exactly one descriptor, and destruction has to close it even if
        // start was never called.
        EXPECT_EQ(test::openDescriptorCount(), open + 1);
    }
    {
        LoopbackBridge running;
        running.start([](Bytes) {});
        // Destroyed while running: destruction stops it.
    }
    EXPECT_EQ(test::openDescriptorCount(), open);
    EXPECT_EQ(test::threadsNamedOnceGone(LoopbackBridge::kThreadName), 0u);
}

TEST(LoopbackBridge, MayBeStoppedAndDestroyedFromItsOwnHandler) {
    const std::size_t open = test::openDescriptorCount();
    auto webrtc = localSocket();
    auto bridge = std::make_unique<LoopbackBridge>();
    // Read before start, since the handler resets the pointer on the bridge's thread and the test
    // thread must not touch the bridge after that.
    const std::uint16_t port = bridge->port();
    std::mutex lock;
    std::condition_variable done;
    int calls = 0;
    // The handler goes on using its captures after the reset, so the running callable must not die
    // with the bridge. What it captures are locals of the test, which outlive the wait below.
    bridge->start([&](Bytes) {
        bridge->stop();
        bridge.reset();
        std::lock_guard guard(lock);
        // Counted only after stop and reset have returned, so seeing one call means neither
        // blocked on its own thread.
        ++calls;
        done.notify_all();
    });
    webrtc->send(Bytes{1}, UDPPeerAddress("127.0.0.1", port, false));
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(done.wait_for(guard, 10s, [&] { return calls == 1; }));
    }
    // The detached thread closes the socket on its way out.
    EXPECT_EQ(test::threadsNamedOnceGone(LoopbackBridge::kThreadName), 0u);
    // This socket was opened after the count was taken, so it has to close before the numbers can
    // match.
    webrtc.reset();
    EXPECT_EQ(test::openDescriptorCount(), open);
}

}  // namespace
}  // namespace kx
