#include "KXSession/LoopbackSignalingTransport.hpp"

#include "KXSession/WebSocketSignalingClientError.hpp"
#include "runtime/SaturatingArithmetic.hpp"

namespace kx {

LoopbackSignalingTransport::LoopbackSignalingTransport(std::shared_ptr<Executor> executor,
                                                       std::string deviceId,
                                                       std::shared_ptr<InMemorySignalingBus> bus,
                                                       WallClock serverNowMs,
                                                       WallClock wallClockNowMs,
                                                       SteadyClock monotonicNowMs)
    : Actor(std::move(executor)),
      deviceId_(std::move(deviceId)),
      bus_(std::move(bus)),
      serverNowMs_(std::move(serverNowMs)),
      wallClockNowMs_(std::move(wallClockNowMs)),
      monotonicNowMs_(std::move(monotonicNowMs)) {
    std::int64_t server = serverNowMs_();
    std::int64_t monotonic = monotonicNowMs_();
    std::int64_t wall = wallClockNowMs_();
    serverClock_.anchorServerTimeMs = server;
    serverClock_.anchorMonotonicMs = monotonic;
    serverClock_.lastObservedOffsetMs = saturatingSub(server, wall);
}

Task<std::optional<AuthOkBody>> LoopbackSignalingTransport::authInfo() {
    co_return AuthOkBody{
        deviceId_, serverNowMs_(), {}, {}, ServerLimits{65536, 25000, 60000, 10, 50}};
}

Task<std::optional<std::int64_t>> LoopbackSignalingTransport::estimatedServerTimeMs() {
    co_return serverClock_.estimatedServerTimeMs(monotonicNowMs_());
}

Task<> LoopbackSignalingTransport::simulateServerClockSync(std::int64_t serverTimeMs,
                                                           std::int64_t halfRttMs) {
    std::int64_t monotonic = monotonicNowMs_();
    std::int64_t wall = wallClockNowMs_();
    serverClock_.recordSample(serverTimeMs, monotonic, wall, halfRttMs);
    co_return;
}

Task<> LoopbackSignalingTransport::setSimulatedOffline(bool offline) {
    simulatedOffline_ = offline;
    co_return;
}

Task<> LoopbackSignalingTransport::setMessageHandler(MessageHandler handler) {
    co_await bus_->registerDevice(deviceId_, std::move(handler));
}

Task<std::string> LoopbackSignalingTransport::send(WSMessageBody message,
                                                   std::optional<std::string> /*re*/) {
    if (simulatedOffline_) throw WebSocketSignalingClientError(signalingclient::NotConnected{});
    std::string id = "c-" + std::to_string(++sequence_);
    co_await bus_->route(deviceId_, std::move(message), id);
    co_return id;
}

}  // namespace kx
