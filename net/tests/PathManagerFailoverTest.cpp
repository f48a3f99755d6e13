// Two path managers on real loopback sockets and the real clock: a viewer and a host joined by
// a direct path through a forwarder the test can cut, and by a relay path through a small relay
// server. Media keeps flowing when the direct path is cut, returns to it once it recovers, and
// falls back to the relay when it fails again right after the return.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "net/PathManager.hpp"
#include "net/tests/PathTestPeer.hpp"

namespace kx {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// Runs a receive loop over some sockets on its own thread until destroyed.
class SocketLoop {
  public:
    using Handler = std::function<void(std::size_t socketIndex, ReceivedDatagram&)>;

    SocketLoop(std::vector<std::shared_ptr<BoundUDPSocket>> sockets, Handler handler)
        : sockets_(std::move(sockets)), handler_(std::move(handler)), thread_([this] { run(); }) {}
    ~SocketLoop() {
        running_ = false;
        thread_.join();
    }

  private:
    void run() {
        while (running_) {
            for (const std::size_t i : BoundUDPSocket::pollMany(sockets_, 10)) {
                bool failed = false;
                while (auto datagram = sockets_[i]->tryReceive(4096, failed))
                    handler_(i, *datagram);
            }
        }
    }

    std::vector<std::shared_ptr<BoundUDPSocket>> sockets_;
    Handler handler_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// A direct path in the middle: what the viewer sends to viewerSide leaves hostSide towards the
// host, and back. Cutting it drops everything in both directions.
class Forwarder {
  public:
    Forwarder()
        : loop_({viewerSide, hostSide}, [this](std::size_t i, ReceivedDatagram& d) {
              if (!forwarding) return;
              std::lock_guard guard(lock_);
              if (i == 0 && hostTarget_) {
                  hostSide->trySend(d.data, *hostTarget_);
              } else if (i == 1 && viewerTarget_) {
                  viewerSide->trySend(d.data, *viewerTarget_);
              } else {
                  return;
              }
              ++forwarded;
          }) {}

    void setTargets(UDPPeerAddress viewer, UDPPeerAddress host) {
        std::lock_guard guard(lock_);
        viewerTarget_ = std::move(viewer);
        hostTarget_ = std::move(host);
    }

    const std::shared_ptr<BoundUDPSocket> viewerSide = test::loopbackSocket();
    const std::shared_ptr<BoundUDPSocket> hostSide = test::loopbackSocket();
    std::atomic<bool> forwarding{true};
    std::atomic<int> forwarded{0};

  private:
    std::mutex lock_;
    std::optional<UDPPeerAddress> viewerTarget_;
    std::optional<UDPPeerAddress> hostTarget_;
    SocketLoop loop_;
};

// A relay server for one allocation: binds a client per token and passes relay data between
// the two clients.
class Relay {
  public:
    static constexpr std::uint64_t kAllocation = 500;

    Relay()
        : loop_({socket}, [this](std::size_t, ReceivedDatagram& d) {
              const auto packet = PathPacket::tryDecode(d.data);
              if (!packet) return;
              std::lock_guard guard(lock_);
              if (const auto* bind = packet->as<PathPacket::RelayBind>()) {
                  clients_[bind->token] = d.sender;
                  socket->trySend(
                      PathPacket(PathPacket::RelayBindOk{kAllocation, 0, 1ull << 30}).encoded(),
                      d.sender);
              } else if (packet->as<PathPacket::RelayData>()) {
                  for (const auto& [token, client] : clients_) {
                      if (client == d.sender) continue;
                      socket->trySend(d.data, client);
                      ++relayed;
                  }
              }
          }) {}

    UDPPeerAddress address() const { return test::addressOf(*socket); }

    const std::shared_ptr<BoundUDPSocket> socket = test::loopbackSocket();
    std::atomic<int> relayed{0};

  private:
    std::mutex lock_;
    std::map<Bytes, UDPPeerAddress> clients_;
    SocketLoop loop_;
};

struct Side {
    Side(DeviceRole role, Bytes relayToken)
        : token(std::move(relayToken)),
          manager(PathManager::create(role, test::testKeys(), systemSteadyClock())) {}

    void addPaths(const UDPPeerAddress& directRemote, const UDPPeerAddress& relayServer) {
        manager->addPath("direct", PathKind::direct, IPFamily::ipv4, directSocket, directRemote,
                         false, true);
        manager->addRelayPath("relay", IPFamily::ipv4, relaySocket, relayServer, Relay::kAllocation,
                              token, false, true);
    }
    void start() { manager->start(recorder.dataHandler(), recorder.eventHandler()); }

    Bytes token;
    std::shared_ptr<BoundUDPSocket> directSocket = test::loopbackSocket();
    std::shared_ptr<BoundUDPSocket> relaySocket = test::loopbackSocket();
    test::Recorder recorder;
    std::shared_ptr<PathManager> manager;
};

template <class Case>
auto eventIs(const std::string& pathId) {
    return [pathId](const PathManagerEvent& e) {
        const Case* c = e.as<Case>();
        if constexpr (requires { c->relayPathId; })
            return c != nullptr && c->relayPathId == pathId;
        else
            return c != nullptr && c->pathId == pathId;
    };
}

// Waits (bounded) until pred holds, checking every 10 ms.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(PathManagerFailover, MediaMovesToTheStandbyRelayAndBackToTheDirectPath) {
    Forwarder forwarder;
    Relay relay;
    Side viewer(DeviceRole::viewer, Bytes{1});
    Side host(DeviceRole::host, Bytes{2});
    forwarder.setTargets(test::addressOf(*viewer.directSocket),
                         test::addressOf(*host.directSocket));
    viewer.addPaths(test::addressOf(*forwarder.viewerSide), relay.address());
    host.addPaths(test::addressOf(*forwarder.hostSide), relay.address());
    viewer.start();
    host.start();

    ASSERT_TRUE(viewer.recorder.waitForEvent(eventIs<PathManagerEvent::RelayBound>("relay"), 5s));
    ASSERT_TRUE(host.recorder.waitForEvent(eventIs<PathManagerEvent::RelayBound>("relay"), 5s));

    // The viewer nominates the direct path; the host follows.
    viewer.manager->selectPath("direct");
    ASSERT_TRUE(host.recorder.waitForEvent(eventIs<PathManagerEvent::PathSelected>("direct"), 5s));

    // Media both ways, as the loopback bridges would send it.
    std::atomic<bool> sending{true};
    std::thread media([&] {
        while (sending) {
            viewer.manager->sendDataPayload(Bytes(200, 0x56));
            host.manager->sendDataPayload(Bytes(1000, 0x48));
            std::this_thread::sleep_for(5ms);
        }
    });

    ASSERT_TRUE(eventually([&] { return host.recorder.payloadCount() > 20; }, 5s));
    ASSERT_TRUE(eventually([&] { return viewer.recorder.payloadCount() > 20; }, 5s));
    EXPECT_GT(forwarder.forwarded.load(), 40) << "media travels on the direct path";
    EXPECT_EQ(relay.relayed.load(), 0);

    // Cut the direct path: the viewer fails over to the standby relay after 2.5 s of silence.
    const auto cutAt = std::chrono::steady_clock::now();
    forwarder.forwarding = false;
    const auto failover =
        viewer.recorder.waitForEvent(eventIs<PathManagerEvent::StandbyFailover>("relay"), 6s);
    ASSERT_TRUE(failover);
    const auto elapsed = std::chrono::steady_clock::now() - cutAt;
    const auto* details = failover->as<PathManagerEvent::StandbyFailover>();
    EXPECT_EQ(details->lostPathId, "direct");
    EXPECT_FALSE(details->isGuardRollback);
    EXPECT_GE(details->lastRecvAgoMs, 2500);
    EXPECT_LT(details->lastRecvAgoMs, 2700);
    EXPECT_LT(elapsed, 3500ms);
    ASSERT_TRUE(host.recorder.waitForEvent(eventIs<PathManagerEvent::PathSelected>("relay"), 5s));

    viewer.recorder.takePayloads();
    host.recorder.takePayloads();
    ASSERT_TRUE(eventually([&] { return host.recorder.payloadCount() > 20; }, 5s));
    ASSERT_TRUE(eventually([&] { return viewer.recorder.payloadCount() > 20; }, 5s));
    EXPECT_GT(relay.relayed.load(), 40) << "media now travels through the relay";

    // The direct path comes back once the host's drain time (2 s) has passed. The host kept the
    // direct path it left for the relay, with its socket; the viewer's upgrade loop probes the
    // lost path and selects it once a steady burst of answers has arrived.
    std::this_thread::sleep_for(2200ms);
    EXPECT_TRUE(host.manager->remoteAddress("direct"));
    forwarder.forwarding = true;
    const bool upgraded = eventually(
        [&] {
            viewer.manager->probeAllPaths();
            return viewer.manager->directUpgradeCandidatePathId(1000, 2) == "direct";
        },
        5s);
    ASSERT_TRUE(upgraded);
    host.recorder.takeEvents();
    viewer.manager->selectPath("direct");
    ASSERT_TRUE(host.recorder.waitForEvent(eventIs<PathManagerEvent::PathSelected>("direct"), 5s));
    EXPECT_EQ(viewer.manager->standbyRelayPathId(), "relay") << "the relay is standby again";

    const int relayedBefore = relay.relayed.load();
    const int forwardedBefore = forwarder.forwarded.load();
    viewer.recorder.takePayloads();
    ASSERT_TRUE(eventually([&] { return viewer.recorder.payloadCount() > 20; }, 5s));
    EXPECT_GT(forwarder.forwarded.load() - forwardedBefore, 20);
    EXPECT_LT(relay.relayed.load() - relayedBefore, 10) << "media left the relay";
    EXPECT_EQ(viewer.manager->activePathKind(), PathKind::direct);
    EXPECT_EQ(host.manager->activePathKind(), PathKind::direct);

    // Cut again within the guard window that follows the return: the viewer falls back to the
    // relay after 2 s of silence.
    viewer.recorder.takeEvents();
    host.recorder.takeEvents();
    forwarder.forwarding = false;
    const auto rollback =
        viewer.recorder.waitForEvent(eventIs<PathManagerEvent::StandbyFailover>("relay"), 5s);
    ASSERT_TRUE(rollback);
    const auto* back = rollback->as<PathManagerEvent::StandbyFailover>();
    EXPECT_TRUE(back->isGuardRollback);
    EXPECT_GE(back->lastRecvAgoMs, 2000);
    EXPECT_LT(back->lastRecvAgoMs, 2500);
    ASSERT_TRUE(host.recorder.waitForEvent(eventIs<PathManagerEvent::PathSelected>("relay"), 5s));

    sending = false;
    media.join();
    viewer.manager->stop();
    host.manager->stop();
}

}  // namespace
}  // namespace kx
