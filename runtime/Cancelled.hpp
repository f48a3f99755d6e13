#pragma once
// Cancelled: the cancellation error. Operations that end "with the cancellation error" throw
// it when the CancelToken of their work is cancelled: CancelToken::throwIfCancelled() at a
// check, sleepOrThrow() during a wait. Waits whose interruption is simply ignored use the
// non-throwing forms (sleepFor answers false).

#include <exception>

namespace kx {

class Cancelled final : public std::exception {
  public:
    const char* what() const noexcept override { return "Cancelled"; }
};

}  // namespace kx
