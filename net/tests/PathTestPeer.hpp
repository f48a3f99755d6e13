#pragma once
// Helpers of the path manager tests: a hand-driven clock, the session keys, a recorder of what
// a manager reports, and a peer on a loopback socket that speaks path packets with the same
// session keys (it is the remote device, or a relay server).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crypto/PathAuthenticator.hpp"
#include "crypto/SessionKeys.hpp"
#include "net/BoundUDPSocket.hpp"
#include "net/PathManager.hpp"
#include "protocol/PathPacket.hpp"
#include "runtime/Clock.hpp"

namespace kx::test {

using Bytes = std::vector<std::uint8_t>;

using Events = std::vector<PathManagerEvent>;
template <class... Cases>
Events events(Cases&&... cases) {
    return Events{PathManagerEvent(std::forward<Cases>(cases))...};
}

// Milliseconds that move only when the test says so.
class ManualClock {
  public:
    SteadyClock clock() const {
        return SteadyClock([now = now_] { return now->load(); });
    }
    std::int64_t now() const { return now_->load(); }
    void advance(std::int64_t ms) { now_->fetch_add(ms); }

  private:
    std::shared_ptr<std::atomic<std::int64_t>> now_ =
        std::make_shared<std::atomic<std::int64_t>>(100'000);
};

inline SessionKeys testKeys(std::uint8_t seed = 1) {
    SessionKeys keys;
    keys.kVH.assign(32, 0x11);
    keys.kHV.assign(32, 0x22);
    keys.kPath.assign(32, static_cast<std::uint8_t>(0x40 + seed));
    keys.kSpare.assign(32, 0x33);
    keys.connTag = {0xC0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, seed};
    return keys;
}

inline std::shared_ptr<BoundUDPSocket> loopbackSocket() {
    return std::make_shared<BoundUDPSocket>(std::nullopt, false, std::string("127.0.0.1"), 0);
}

inline UDPPeerAddress addressOf(const BoundUDPSocket& socket) {
    return UDPPeerAddress("127.0.0.1", socket.localPort(), false);
}

// Everything a manager hands to its two handlers, from any thread.
class Recorder {
  public:
    PathManager::DataHandler dataHandler() {
        return [this](Bytes payload) {
            std::lock_guard guard(lock_);
            payloads_.push_back(std::move(payload));
            changed_.notify_all();
        };
    }
    PathManager::EventHandler eventHandler() {
        return [this](const PathManagerEvent& event) {
            std::lock_guard guard(lock_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }
    std::vector<PathManagerEvent> takeEvents() {
        std::lock_guard guard(lock_);
        return std::exchange(events_, {});
    }
    std::vector<Bytes> takePayloads() {
        std::lock_guard guard(lock_);
        return std::exchange(payloads_, {});
    }
    std::size_t payloadCount() const {
        std::lock_guard guard(lock_);
        return payloads_.size();
    }
    // Waits (real time, bounded) until an event satisfies pred; answers it.
    template <class Pred>
    std::optional<PathManagerEvent> waitForEvent(Pred pred, std::chrono::milliseconds bound) {
        std::unique_lock guard(lock_);
        std::optional<PathManagerEvent> found;
        changed_.wait_for(guard, bound, [&] {
            for (const PathManagerEvent& e : events_)
                if (pred(e)) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<PathManagerEvent> events_;
    std::vector<Bytes> payloads_;
};

// The other end of a path: a loopback socket with the session's authenticator.
class TestPeer {
  public:
    explicit TestPeer(const SessionKeys& keys = testKeys())
        : socket(loopbackSocket()), auth(keys), connTag(keys.connTag.begin(), keys.connTag.end()) {}

    UDPPeerAddress address() const { return addressOf(*socket); }

    void sendRaw(const Bytes& bytes, const UDPPeerAddress& to) { socket->send(bytes, to); }
    void send(const PathPacket& packet, const UDPPeerAddress& to) { sendRaw(packet.encoded(), to); }
    // As the relay server forwards it: wrapped in relay data of the allocation.
    void sendWrapped(const PathPacket& packet, std::uint64_t allocationId,
                     const UDPPeerAddress& to) {
        send(PathPacket::RelayData{allocationId, packet.encoded()}, to);
    }

    PathPacket probe(PathFlags flags = {}, std::uint64_t sentAtMicros = 1) {
        return auth.makeProbe(nextSeq++, flags, sentAtMicros);
    }
    PathPacket ack(PathFlags flags, std::uint64_t echoSentAt) {
        return auth.makeProbeAck(nextSeq++, flags, echoSentAt);
    }
    PathPacket close() { return auth.makeClose(nextSeq++, 0); }
    PathPacket data(Bytes payload) { return PathPacket::Data{connTag, std::move(payload)}; }

    // The next datagram, waiting at most a generous real-time bound.
    std::optional<PathPacket> receive(std::int32_t boundMs = 2000) {
        if (!socket->waitReadable(boundMs)) return std::nullopt;
        auto datagram = socket->receive(4096);
        if (!datagram) return std::nullopt;
        lastSender = datagram->sender;
        return PathPacket::tryDecode(datagram->data);
    }
    // Every datagram already waiting, without waiting for more.
    std::vector<PathPacket> drain() {
        std::vector<PathPacket> all;
        while (auto datagram = socket->receive(4096)) {
            lastSender = datagram->sender;
            if (auto packet = PathPacket::tryDecode(datagram->data)) all.push_back(*packet);
        }
        return all;
    }

    std::shared_ptr<BoundUDPSocket> socket;
    PathAuthenticator auth;
    PathTagBytes connTag;
    std::uint32_t nextSeq = 1;
    UDPPeerAddress lastSender;
};

// A relay packet's inner packet, or the packet itself when it is not relay data.
inline PathPacket unwrapped(const PathPacket& packet) {
    if (const auto* relay = packet.as<PathPacket::RelayData>())
        return PathPacket::decode(relay->inner);
    return packet;
}

}  // namespace kx::test
