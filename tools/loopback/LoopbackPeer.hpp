#pragma once
// LoopbackPeer: one side of a session's media path on this machine, for the two-process runs
// and benchmarks: the WebRTC engine, its loopback bridge and a path manager whose direct path
// joins 127.0.0.1 to the other side's path socket, as a real session carries the engine's
// packets over its UDP path. The viewer side offers, the host side answers; connect() does the
// whole exchange with the other process over a line pipe ("port", "offer", "answer", "open").

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KXMedia/WebRTC/NativeWebRTCEngine.hpp"
#include "net/BoundUDPSocket.hpp"
#include "net/LoopbackBridge.hpp"
#include "net/PathManager.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "testsupport/BlockingWait.hpp"
#include "tools/loopback/LinePipe.hpp"

namespace kx {

// Nanoseconds on the monotonic clock.
std::int64_t monotonicNowNs();

// Polls condition every millisecond; false when patienceMs passed first.
bool waitUntil(const std::function<bool()>& condition, int patienceMs = 10'000);

class LoopbackPeer {
  public:
    // The engine made for role's session (WebRTCEngineConfiguration::forSession), the bridge and
    // the path socket bound on 127.0.0.1.
    explicit LoopbackPeer(DeviceRole role);
    explicit LoopbackPeer(const WebRTCEngineConfiguration& configuration);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t pathPort() const { return socket_->localPort(); }
    // Adds the direct path to the other side's path socket and starts the path manager and
    // the bridge.
    void link(std::uint16_t peerPathPort);

    // The offer and answer exchange in one process; true once the four session channels are
    // open on both sides.
    static bool connect(LoopbackPeer& viewer, LoopbackPeer& host, int patienceMs = 10'000);
    // The same with the other process; both sides call it. Throws when the other process goes
    // away or answers out of turn; false when the channels did not open.
    bool connect(LinePipe& pipe, int patienceMs = 10'000);

    // Channels opened so far, counted by the engine's open callback. Replacing that callback
    // stops the count.
    int openedChannels() const { return opened_; }

    NativeWebRTCEngine& engine() { return *engine_; }
    const std::shared_ptr<NativeWebRTCEngine>& sharedEngine() const { return engine_; }
    Timers& timers() { return timers_; }
    const std::shared_ptr<SerialExecutor>& executor() const { return executor_; }

    // Runs task on this peer's executor and waits for it.
    template <class T>
    T await(Task<T> task) {
        return testing::blockingWait(*executor_, std::move(task));
    }

  private:
    DeviceRole role_;
    TimerService timers_;
    std::shared_ptr<SerialExecutor> executor_;
    std::shared_ptr<BoundUDPSocket> socket_;
    std::shared_ptr<PathManager> paths_;
    LoopbackBridge bridge_;
    std::shared_ptr<NativeWebRTCEngine> engine_;
    std::atomic<int> opened_{0};
};

}  // namespace kx
