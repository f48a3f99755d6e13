#pragma once
// CancelToken: the shared "stop" flag of one unit of work (a session's timers and loops).
// Copies share the flag. Whoever ends the work calls cancel(); waits that watch the token
// (sleepFor, sleepOrThrow) wake at once. Callbacks run on the cancelling thread and must only
// post.

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/Cancelled.hpp"

namespace kx {

class CancelToken {
  public:
    using CallbackId = std::uint64_t;

    CancelToken();

    void cancel() const;
    bool isCancelled() const;
    // Throws Cancelled once cancelled: the check of an operation that ends with the
    // cancellation error.
    void throwIfCancelled() const {
        if (isCancelled()) throw Cancelled();
    }

    // Runs callback on cancel(), or at once if already cancelled (then answers 0).
    CallbackId onCancel(std::function<void()> callback) const;
    void removeCallback(CallbackId id) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kx
