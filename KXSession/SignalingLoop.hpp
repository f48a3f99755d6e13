#pragma once
// SignalingLoop: keeps an application's one signaling connection up. Main thread.
//
// Each round connects one set of connection objects and waits until the connection ends.
// While the trimmed server URL stays the same the same objects are used again, so that a
// running session survives a reconnect; a changed URL, or a restart, first tears the old
// objects down and only then builds and connects new ones, so that the server never sees two
// logins of this device at once. Failed connects in a row wait 2, 4, 8, 15, 15, … seconds; a
// connection that was up and dropped is retried after 2 seconds.
//
// The application's loop derives from it and says what each step means to it: the URL
// setting, how the objects are built and wired, what the owner reads while signaling is down,
// and what follows a login.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "KXSession/SignalingConnection.hpp"
#include "KXSession/SignalingServerURL.hpp"
#include "runtime/CancelToken.hpp"
#include "runtime/Executor.hpp"
#include "runtime/OneShot.hpp"
#include "runtime/Task.hpp"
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

class SignalingLoop : public std::enable_shared_from_this<SignalingLoop> {
  public:
    static constexpr std::int64_t firstRetrySeconds = 2;
    static constexpr std::int64_t maxRetrySeconds = 15;

    // The sentence the owner reads for a failed connect. It is called after the loop let go of
    // itself, so it holds nothing of the loop.
    using FailureText = std::function<std::string(const std::exception& error)>;

    virtual ~SignalingLoop() = default;

    // Stops the current loop and starts a new one; the old objects are torn down before the
    // new loop connects.
    void restartSignaling();
    // Stops the loop and tears the current objects down.
    Task<> stop();

  protected:
    // `taskName` names the loop's task in the log of dropped errors. Without `failureText` the
    // owner reads the error's what().
    SignalingLoop(Executor& main, Timers& timers, std::string taskName,
                  FailureText failureText = {});

    // The connection objects of the current round, or none.
    const std::shared_ptr<SignalingConnection>& currentConnection() const { return current_; }
    Executor& mainExecutor() const { return main_; }
    Timers& loopTimers() const { return timers_; }

    // The server URL setting as stored (the loop trims it).
    virtual std::string serverURLString() const = 0;
    // What the owner reads for a setting that is no usable URL; the loop then ends.
    virtual std::string invalidURLText() const = 0;
    // Builds the objects of `url` and wires their handlers.
    virtual Task<std::shared_ptr<SignalingConnection>> makeConnection(SignalingServerURL url) = 0;
    // The new objects became the current ones.
    virtual void adopted(const std::shared_ptr<SignalingConnection>& /*connection*/) {}
    // The current objects were let go by a restart or a stop, before their tear-down.
    virtual void released() {}
    // Signaling is down; with what the owner reads, when there is something to read.
    virtual void signalingDown(std::optional<std::string> error) = 0;
    // The loop stops: the connection is marked down for good.
    virtual void stopped() = 0;
    // The current connection logged in.
    virtual void authenticated(const std::shared_ptr<SignalingConnection>& connection) = 0;
    // A connect succeeded: what the server and the controller learn before the round waits.
    virtual Task<> afterConnect(std::shared_ptr<SignalingConnection> connection) = 0;

  private:
    static Task<> runSignalingLoop(std::weak_ptr<SignalingLoop> weak, CancelToken token,
                                   std::shared_ptr<SignalingConnection> old);
    void handleSignalingState(const std::weak_ptr<SignalingConnection>& connection,
                              const std::shared_ptr<DisconnectSignal>& signal,
                              const SignalingConnectionState& state);

    Executor& main_;
    Timers& timers_;
    const std::string taskName_;
    FailureText failureText_;
    std::shared_ptr<SignalingConnection> current_;
    std::optional<std::string> currentURL_;
    std::optional<CancelToken> token_;
};

}  // namespace kx
