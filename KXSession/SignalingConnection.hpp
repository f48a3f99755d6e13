#pragma once
// SignalingConnection: the connection objects of one server URL as the signaling loop drives
// them; each application's port adds what it wires and uses.

#include <functional>

#include "KXSession/SignalingConnectionState.hpp"
#include "runtime/Task.hpp"

namespace kx {

class SignalingConnection {
  public:
    virtual ~SignalingConnection() = default;
    // Replaces the client's state handler (every round of the loop installs its own).
    virtual void setStateHandler(std::function<void(SignalingConnectionState)> handler) = 0;
    // Connects and logs in; throws on failure with a readable what().
    virtual Task<> connect() = 0;
    // Before the objects are dropped: nothing of them keeps a session or a socket alive behind
    // the new objects, and nothing of them reaches the server after a later login.
    virtual Task<> tearDown() = 0;
};

}  // namespace kx
