#include "net/LoopbackBridge.hpp"

#include <pthread.h>

#include "net/BoundUDPSocket.hpp"
#include "protocol/LoopbackCandidateLine.hpp"

namespace kx {

struct LoopbackBridge::State {
    BoundUDPSocket socket{std::nullopt, false, std::string("127.0.0.1"), 0, true, true};

    // Guards every field below; never held across a system call or the handler call.
    std::mutex lock;
    std::condition_variable sendsDone;
    std::optional<std::uint16_t> webrtcLocalPort;
    bool running = false;
    bool stopped = false;
    bool closeWhenThreadEnds = false;
    std::thread::id readThreadId;
    int sendsInFlight = 0;
    std::shared_ptr<const PacketHandler> onWebRTCPacket;

    // Waits until no sendToWebRTC is inside the socket, then closes it.
    void closeAfterSends() {
        {
            std::unique_lock guard(lock);
            sendsDone.wait(guard, [this] { return sendsInFlight == 0; });
        }
        socket.close();
    }
};

LoopbackBridge::LoopbackBridge() : state_(std::make_shared<State>()) {}

LoopbackBridge::~LoopbackBridge() {
    stop();
    std::lock_guard control(controlLock_);
    if (readThread_.joinable()) {
        // Destroyed from inside the handler: the thread holds the state and ends on its own.
        if (readThread_.get_id() == std::this_thread::get_id())
            readThread_.detach();
        else
            readThread_.join();
    }
}

std::uint16_t LoopbackBridge::port() const {
    return state_->socket.localPort();
}

void LoopbackBridge::start(PacketHandler onWebRTCPacket) {
    std::lock_guard control(controlLock_);
    {
        std::lock_guard guard(state_->lock);
        if (state_->running || state_->stopped) return;
        state_->onWebRTCPacket = std::make_shared<const PacketHandler>(std::move(onWebRTCPacket));
        state_->running = true;
    }
    readThread_ = std::thread(&LoopbackBridge::readLoop, state_);
    // Named before start returns. Linux thread names hold 15 bytes. There is no
    // quality-of-service class to ask for: the thread runs at normal priority.
    pthread_setname_np(readThread_.native_handle(), kThreadName);
}

void LoopbackBridge::stop() {
    State& s = *state_;
    bool wasRunning = false;
    bool onReadThread = false;
    {
        std::lock_guard guard(s.lock);
        wasRunning = s.running;
        s.running = false;
        s.stopped = true;
        s.onWebRTCPacket.reset();
        onReadThread = s.readThreadId == std::this_thread::get_id();
        // The read thread cannot wait for itself: it closes the socket when its loop ends.
        if (wasRunning && onReadThread) s.closeWhenThreadEnds = true;
    }
    if (onReadThread) return;

    std::lock_guard control(controlLock_);
    if (readThread_.joinable()) readThread_.join();
    if (wasRunning) s.closeAfterSends();
}

void LoopbackBridge::sendToWebRTC(std::span<const std::uint8_t> bytes) {
    State& s = *state_;
    std::uint16_t port = 0;
    {
        std::lock_guard guard(s.lock);
        if (s.stopped || !s.webrtcLocalPort) return;
        port = *s.webrtcLocalPort;
        ++s.sendsInFlight;
    }
    try {
        s.socket.send(bytes, UDPPeerAddress("127.0.0.1", port, false));
    } catch (const UDPSocketError&) {
        // Nothing on the media path reports: a lost datagram is judged by the receiver.
    }
    std::lock_guard guard(s.lock);
    if (--s.sendsInFlight == 0) s.sendsDone.notify_all();
}

std::string LoopbackBridge::loopbackCandidate() const {
    return loopbackCandidateLine(port());
}

std::optional<std::uint16_t> LoopbackBridge::webrtcLocalPort() const {
    std::lock_guard guard(state_->lock);
    return state_->webrtcLocalPort;
}

void LoopbackBridge::readLoop(std::shared_ptr<State> state) {
    State& s = *state;
    {
        std::lock_guard guard(s.lock);
        s.readThreadId = std::this_thread::get_id();
        if (!s.running) return;
    }
    for (;;) {
        if (s.socket.waitReadable(kPollIntervalMs)) {
            for (;;) {
                std::optional<ReceivedDatagram> datagram;
                try {
                    datagram = s.socket.receive(kReceiveLimit);
                } catch (const UDPSocketError&) {
                    break;
                }
                if (!datagram) break;
                // Only the engine on this machine's loopback address may feed the path.
                if (datagram->sender.ip != "127.0.0.1") continue;
                std::shared_ptr<const PacketHandler> handler;
                {
                    std::lock_guard guard(s.lock);
                    s.webrtcLocalPort = datagram->sender.port;
                    handler = s.onWebRTCPacket;
                }
                if (handler && *handler) (*handler)(std::move(datagram->data));
            }
        }
        std::lock_guard guard(s.lock);
        if (!s.running) break;
    }
    bool closeNow = false;
    {
        std::lock_guard guard(s.lock);
        closeNow = s.closeWhenThreadEnds;
    }
    if (closeNow) s.closeAfterSends();
}

}  // namespace kx
