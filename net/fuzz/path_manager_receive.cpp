// Datagrams from the network reach the path manager's receive handling: demultiplexing over a
// socket shared by a LAN, a direct and a relay path, decoding, relay unwrapping, authentication
// and the health tick. Byte 0 picks the sender (the peer, the relay server or a stranger) and
// whether the clock moves; the rest is the datagram.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/BoundUDPSocket.hpp"
#include "net/PathManager.hpp"

namespace {

struct Harness {
    Harness() {
        keys.kVH.assign(32, 1);
        keys.kHV.assign(32, 2);
        keys.kPath.assign(32, 3);
        keys.kSpare.assign(32, 4);
        keys.connTag = {1, 2, 3, 4, 5, 6, 7, 8};
        for (auto& s : senders)
            s = std::make_shared<kx::BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"),
                                                     0);
        reset();
    }

    kx::UDPPeerAddress addressOf(const kx::BoundUDPSocket& s) const {
        return kx::UDPPeerAddress("127.0.0.1", s.localPort(), false);
    }

    void reset() {
        if (manager) manager->stop();
        manager = kx::PathManager::create(kx::DeviceRole::viewer, keys,
                                          kx::SteadyClock([this] { return now.load(); }));
        socket =
            std::make_shared<kx::BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"), 0);
        manager->addPath("lan", kx::PathKind::lan, kx::IPFamily::ipv4, socket,
                         addressOf(*senders[0]), true, true);
        manager->addPath("direct", kx::PathKind::direct, kx::IPFamily::ipv4, socket,
                         kx::UDPPeerAddress("198.51.100.7", 4000), false, false);
        manager->addRelayPath("relay", kx::IPFamily::ipv4, socket, addressOf(*senders[1]), 77,
                              {9, 9}, false, true);
        manager->startDriven([](std::vector<std::uint8_t>) {}, [](const kx::PathManagerEvent&) {});
        // Bind replies and keepalives sent to the senders are not read; empty them now and then.
        for (auto& s : senders)
            while (s->receive(4096)) {
            }
    }

    kx::SessionKeys keys;
    std::atomic<std::int64_t> now{1'000'000};
    std::shared_ptr<kx::BoundUDPSocket> senders[3];
    std::shared_ptr<kx::BoundUDPSocket> socket;
    std::shared_ptr<kx::PathManager> manager;
    int runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    if (size < 1) return 0;
    if (++harness.runs % 512 == 0) harness.reset();
    const std::uint8_t control = data[0];
    const std::vector<std::uint8_t> datagram(data + 1, data + size);
    if (!datagram.empty() && datagram.size() <= 4096) {
        harness.senders[control % 3]->send(datagram, harness.addressOf(*harness.socket));
    }
    if (control & 0x80) harness.now += (control & 0x7F) * 100;
    harness.manager->runPass(5);
    return 0;
}
