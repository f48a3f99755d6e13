#pragma once
// PairingMailbox<T>: one kind of message a pairing coordinator waits for, with room for one
// that arrived early. A delivery resumes the parked wait, or replaces the buffered message; a
// wait takes the buffered message, or parks until a delivery or an error ends it. Each wait
// parks on a OneShot of its own, so a wait that was ended and a newer one never share a slot.
// Owned by an actor and used only on its executor.

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "KXSession/PairingError.hpp"
#include "runtime/OneShot.hpp"
#include "runtime/Task.hpp"

namespace kx {

template <class T>
class PairingMailbox {
  public:
    using Outcome = std::variant<T, PairingError>;

    // Resumes the waiting call with message, or keeps message (replacing an earlier one).
    void deliver(T message) {
        if (auto waiter = std::exchange(waiter_, nullptr))
            waiter->resume(Outcome(std::in_place_index<0>, std::move(message)));
        else
            buffered_ = std::move(message);
    }

    // Ends the waiting call with error; false when nobody waits.
    bool fail(const PairingError& error) {
        auto waiter = std::exchange(waiter_, nullptr);
        if (!waiter) return false;
        waiter->resume(Outcome(std::in_place_index<1>, error));
        return true;
    }

    void clearBuffer() { buffered_.reset(); }
    bool isWaiting() const { return waiter_ != nullptr; }

    // The buffered message, or the next delivery; throws the PairingError that ends the wait.
    // A wait that is still parked is ended first with rejected.
    Task<T> next() {
        if (buffered_) return ready(std::exchange(buffered_, std::nullopt).value());
        fail(pairing::Rejected{});
        waiter_ = std::make_shared<OneShot<Outcome>>();
        return parked(waiter_);
    }

  private:
    static Task<T> ready(T message) { co_return message; }
    static Task<T> parked(std::shared_ptr<OneShot<Outcome>> waiter) {
        Outcome outcome = co_await waiter->wait();
        if (auto* error = std::get_if<PairingError>(&outcome)) throw *error;
        co_return std::get<T>(std::move(outcome));
    }

    std::shared_ptr<OneShot<Outcome>> waiter_;
    std::optional<T> buffered_;
};

}  // namespace kx
