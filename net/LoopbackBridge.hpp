#pragma once
// The local UDP socket through which the media engine's packets reach the session's selected
// path. The engine is told its remote peer sits at 127.0.0.1 on port(); what it sends there goes
// to the packet handler (the path manager's data send), and sendToWebRTC delivers payloads from
// the path back to the engine's own port, learned from the packets it sends.
//
// Created (socket bound) -> running (start) -> stopped (stop; socket closed). There is no
// restart. stop waits for the read thread to leave its poll and for sends in progress before it
// closes the socket, so no operation can reach a descriptor number the system has reused. The
// handler runs on the read thread, one datagram at a time; stop and destruction may be called
// from inside it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kx {

class LoopbackBridge final {
  public:
    using PacketHandler = std::function<void(std::vector<std::uint8_t>)>;

    static constexpr std::size_t kReceiveLimit = 2048;
    static constexpr std::int32_t kPollIntervalMs = 25;
    static constexpr const char* kThreadName = "loopback-bridge";

    // Binds an IPv4 socket to 127.0.0.1 on a port of the system's choice; throws UDPSocketError.
    LoopbackBridge();
    ~LoopbackBridge();

    LoopbackBridge(const LoopbackBridge&) = delete;
    LoopbackBridge& operator=(const LoopbackBridge&) = delete;

    std::uint16_t port() const;

    // Starts forwarding to the handler. Ignored while running and after a stop.
    void start(PacketHandler onWebRTCPacket);
    // Stops forwarding and closes the socket; a second call does nothing.
    void stop();

    // Sends one datagram to the engine; dropped while its port is unknown or after a stop.
    void sendToWebRTC(std::span<const std::uint8_t> bytes);

    // "candidate:1 1 udp 2130706431 127.0.0.1 <port> typ host"
    std::string loopbackCandidate() const;

    std::optional<std::uint16_t> webrtcLocalPort() const;

  private:
    struct State;
    static void readLoop(std::shared_ptr<State> state);

    // Shared with the read thread, which may outlive this object when it is destroyed from
    // inside the handler.
    std::shared_ptr<State> state_;
    std::mutex controlLock_;  // serialises start and stop; never taken by the read thread
    std::thread readThread_;
};

}  // namespace kx
