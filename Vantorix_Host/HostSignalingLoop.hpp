#pragma once
// HostSignalingLoop: keeps the host registered with the signaling server. Main thread.
//
// The shared signaling loop over the host's connection objects. While the server URL stays the
// same the same objects are used again, so that a running session survives a reconnect; a
// changed URL first tears the old objects down (session ended with networkChanged, preprobe
// loop stopped, handlers cleared, socket closed) and only then builds and connects new ones.
// Failed connects in a row wait 2, 4, 8, 15, 15, … seconds; a connection that was up and
// dropped is retried after 2 seconds. After every connect the host's situation is pushed.
// A renamed host's new name reaches the current connection objects at once, so the next
// pairing carries it without a reconnect. The quit's stop waits a bounded time for the
// objects' tear-down.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KXSession/SignalingLoop.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/Executor.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class HostSignalingLoop final : public SignalingLoop {
  public:
    // Asks the system whether the screen is locked now; the loop stores the answer in the
    // state and pushes it after every connect (without one, the state's value is pushed).
    using ScreenLockedCheck = std::function<Task<bool>()>;

    HostSignalingLoop(HostAppState& state, Executor& main, Timers& timers,
                      HostSignalingConnectionFactory factory, ScreenLockedCheck screenLocked = {});
    ~HostSignalingLoop() override;

    // The connection objects of the current iteration, or none.
    std::shared_ptr<HostSignalingConnection> current() const {
        return std::static_pointer_cast<HostSignalingConnection>(currentConnection());
    }
    HostSessionControllerPort* controller() const {
        const auto connection = current();
        return connection ? &connection->controller() : nullptr;
    }

    // The stop for a quit: a tear-down that stalls (socket, controller) must not keep the host
    // running, so after quitStopBoundMs the quit goes on without it (it runs on unobserved).
    static constexpr std::int64_t quitStopBoundMs = 3000;
    Task<> stopForQuit();

  private:
    std::string serverURLString() const override;
    std::string invalidURLText() const override;
    Task<std::shared_ptr<SignalingConnection>> makeConnection(SignalingServerURL url) override;
    void signalingDown(std::optional<std::string> error) override;
    void stopped() override;
    void authenticated(const std::shared_ptr<SignalingConnection>& connection) override;
    Task<> afterConnect(std::shared_ptr<SignalingConnection> connection) override;
    static Task<> rename(std::shared_ptr<HostSignalingConnection> connection, std::string name);

    HostAppState& state_;
    Executor& main_;
    ObservationRegistry<HostAppProperty>::Token renameToken_ = 0;
    HostSignalingConnectionFactory factory_;
    ScreenLockedCheck screenLocked_;
};

}  // namespace kx
