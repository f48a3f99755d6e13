#pragma once
// LoopbackSignalingTransport: a SignalingTransport that sends through an InMemorySignalingBus
// instead of a WebSocket, with a simulated server clock. It is always "authenticated" (authInfo
// answers even while offline) and has no connection state and no heartbeat. Its message
// handler is the bus's entry for the device and runs inside the bus's context. Sent envelopes
// are numbered "c-1", "c-2", ... like a WebSocket client's, and the bus's answers to one carry
// its id as their `re`.
//
//   auto viewer = std::make_shared<LoopbackSignalingTransport>(executor, viewerId, bus,
//                                                              serverClock, wall, steady);
//   co_await viewer->setMessageHandler(onMessage);
//   co_await viewer->send(PeerSendBody{hostId, payload}, std::nullopt);

#include <cstdint>
#include <memory>
#include <string>

#include "KXSession/InMemorySignalingBus.hpp"
#include "KXSession/ServerClockEstimator.hpp"
#include "KXSession/SignalingTransport.hpp"
#include "runtime/Actor.hpp"
#include "runtime/Clock.hpp"

namespace kx {

class LoopbackSignalingTransport final : public Actor, public SignalingTransport {
  public:
    // Reads serverNowMs, then monotonicNowMs, then wallClockNowMs to anchor the server clock.
    LoopbackSignalingTransport(std::shared_ptr<Executor> executor, std::string deviceId,
                               std::shared_ptr<InMemorySignalingBus> bus, WallClock serverNowMs,
                               WallClock wallClockNowMs, SteadyClock monotonicNowMs);

    const std::string& deviceId() const override { return deviceId_; }
    // deviceId, the simulated server time, no reflectors or STUN servers, and fixed limits.
    Task<std::optional<AuthOkBody>> authInfo() override;
    Task<std::optional<std::int64_t>> estimatedServerTimeMs() override;
    // Throws WebSocketSignalingClientError::notConnected while simulated offline; otherwise
    // returns the envelope's id once the bus has handled the message (and called every handler
    // it reached). The bus answers no envelope of a device, so `re` goes nowhere.
    Task<std::string> send(WSMessageBody message, std::optional<std::string> re) override;
    Task<> setMessageHandler(MessageHandler handler) override;

    // Re-anchors the server clock at serverTimeMs plus halfRttMs (clamped to 0...5000).
    Task<> simulateServerClockSync(std::int64_t serverTimeMs, std::int64_t halfRttMs);
    Task<> setSimulatedOffline(bool offline);

  private:
    std::string deviceId_;
    std::shared_ptr<InMemorySignalingBus> bus_;
    ServerClockEstimator serverClock_;
    WallClock serverNowMs_;
    WallClock wallClockNowMs_;
    SteadyClock monotonicNowMs_;
    bool simulatedOffline_ = false;
    std::uint64_t sequence_ = 0;  // the last envelope number handed out
};

}  // namespace kx
