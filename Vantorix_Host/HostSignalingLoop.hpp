#pragma once
// HostSignalingLoop: keeps the host registered with the signaling server. Main thread.
//
// Each iteration connects one set of connection objects and waits until the connection ends.
// While the server URL stays the same the same objects are used again, so that a running
// session survives a reconnect; a changed URL first tears the old objects down (session ended
// with networkChanged, preprobe loop stopped, handlers cleared, socket closed) and only then
// builds and connects new ones. Failed connects in a row wait 2, 4, 8, 15, 15, … seconds; a
// connection that was up and dropped is retried after 2 seconds.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostPorts.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/OneShot.hpp"
#include "runtime/Timers.hpp"

namespace kx {

// Fired once when one connection attempt ends; a wait after the firing returns at once. Fired
// and awaited on the main executor only (a cancellation hops there first), so the firing can
// never fall between the check and the parking of the waiter.
class DisconnectSignal : public std::enable_shared_from_this<DisconnectSignal> {
  public:
    void signal();
    // Returns once fired, or once `token` is cancelled.
    Task<> wait(CancelToken token, Executor& main);

  private:
    std::mutex lock_;
    bool signaled_ = false;
    OneShot<bool> waiter_;
    bool waiting_ = false;
};

class HostSignalingLoop : public std::enable_shared_from_this<HostSignalingLoop> {
  public:
    static constexpr std::int64_t firstRetrySeconds = 2;
    static constexpr std::int64_t maxRetrySeconds = 15;

    // Asks the system whether the screen is locked now; the loop stores the answer in the
    // state and pushes it after every connect (without one, the state's value is pushed).
    using ScreenLockedCheck = std::function<Task<bool>()>;

    HostSignalingLoop(HostAppState& state, Executor& main, Timers& timers,
                      HostSignalingConnectionFactory factory, ScreenLockedCheck screenLocked = {});

    // Stops the current loop and starts a new one; the old objects are torn down before the
    // new loop connects.
    void restartSignaling();
    // Stops the loop and tears the current objects down.
    Task<> stop();

    // The connection objects of the current iteration, or none.
    std::shared_ptr<HostSignalingConnection> current() const { return current_; }
    HostSessionControllerPort* controller() const {
        return current_ ? &current_->controller() : nullptr;
    }

  private:
    static Task<> runSignalingLoop(std::weak_ptr<HostSignalingLoop> weak, CancelToken token,
                                   std::shared_ptr<HostSignalingConnection> old);
    void handleSignalingState(const std::weak_ptr<HostSignalingConnection>& connection,
                              const std::shared_ptr<DisconnectSignal>& signal,
                              const SignalingConnectionState& state);
    Task<> pushSituation(std::shared_ptr<HostSignalingConnection> connection);

    HostAppState& state_;
    Executor& main_;
    Timers& timers_;
    HostSignalingConnectionFactory factory_;
    ScreenLockedCheck screenLocked_;
    std::shared_ptr<HostSignalingConnection> current_;
    std::optional<std::string> currentURL_;
    std::optional<CancelToken> token_;
};

}  // namespace kx
