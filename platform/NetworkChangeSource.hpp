#pragma once
// Where the network-path monitor learns that the network may have changed: the system's
// notifications, without saying what changed. The monitor takes a fresh interface snapshot
// after each burst and decides from that.

#include <chrono>
#include <optional>

namespace kx {

class NetworkChangeSource {
  public:
    virtual ~NetworkChangeSource() = default;
    // Waits until a notification arrives (true, with every pending one consumed), the timeout
    // passes (false), or interrupt() was called (false at once, now and on every later call).
    // No timeout: waits until a notification or the interruption.
    virtual bool waitForChange(std::optional<std::chrono::milliseconds> timeout) = 0;
    // Callable from any thread.
    virtual void interrupt() = 0;
};

}  // namespace kx
