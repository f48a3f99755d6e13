#pragma once
// PairingMailbox<T>: one kind of message a pairing coordinator waits for, with room for one
// that arrived early. A delivery resumes the parked wait, or replaces the buffered message; a
// wait takes the buffered message, or parks until a delivery or an error ends it. Each wait
// parks on a OneShot of its own, so a wait that was ended and a newer one never share a slot.
// A wait may belong to a request (the id of the envelope it went out in): then a server error
// naming another request cannot end it; a wait may have a limit, after which it ends with
// timeout. Owned by an actor and used only on its executor.
//
// AnsweredRequestErrors keeps the last few server errors that named a request no wait belonged
// to yet: an error can overtake the sender on its way back from the send, and the wait that
// starts afterwards must still see it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "KXSession/PairingError.hpp"
#include "runtime/OneShot.hpp"
#include "runtime/Task.hpp"
#include "runtime/Timers.hpp"

namespace kx {

class AnsweredRequestErrors {
  public:
    static constexpr std::size_t capacity = 8;

    // Keeps the error that answered request, dropping the oldest beyond capacity.
    void record(std::string request, PairingError error) {
        if (errors_.size() == capacity) errors_.pop_front();
        errors_.push_back({std::move(request), std::move(error)});
    }
    // Takes the error that answered request, if one arrived.
    std::optional<PairingError> take(const std::string& request) {
        for (auto it = errors_.begin(); it != errors_.end(); ++it) {
            if (it->request != request) continue;
            PairingError error = std::move(it->error);
            errors_.erase(it);
            return error;
        }
        return std::nullopt;
    }

  private:
    struct Answered {
        std::string request;
        PairingError error;
    };
    std::deque<Answered> errors_;
};

// How long a wait may park at most.
struct WaitLimit {
    Timers* timers;
    std::int64_t ms;
};

template <class T>
class PairingMailbox {
  public:
    using Outcome = std::variant<T, PairingError>;

    // Resumes the waiting call with message, or keeps message (replacing an earlier one).
    void deliver(T message) {
        if (auto waiter = takeParked())
            waiter->resume(Outcome(std::in_place_index<0>, std::move(message)));
        else
            buffered_ = std::move(message);
    }

    // Ends the waiting call with error; false when nobody waits.
    bool fail(const PairingError& error) {
        auto waiter = takeParked();
        request_.reset();
        if (!waiter) return false;
        waiter->resume(Outcome(std::in_place_index<1>, error));
        return true;
    }
    // Ends the waiting call with error only when it belongs to request; false otherwise.
    bool failAnswering(const std::string& request, const PairingError& error) {
        if (!waiter_ || request_ != request) return false;
        return fail(error);
    }

    void clearBuffer() { buffered_.reset(); }
    bool isWaiting() const { return waiter_ && waiter_->isWaiting(); }

    // The buffered message, or the next delivery; throws the PairingError that ends the wait.
    // A wait that is still parked is ended first with rejected. With a limit, a wait that
    // parks ends with timeout once limit->ms have passed on limit->timers.
    Task<T> next(std::optional<WaitLimit> limit = std::nullopt) {
        if (buffered_) return ready(std::exchange(buffered_, std::nullopt).value());
        fail(pairing::Rejected{});
        waiter_ = std::make_shared<OneShot<Outcome>>();
        return parked(waiter_, limit);
    }
    // As next(), for a wait that belongs to request: without a buffered message, the error
    // that already answered request ends it at once.
    Task<T> nextAnswering(std::string request, AnsweredRequestErrors& early,
                          std::optional<WaitLimit> limit = std::nullopt) {
        if (!buffered_) {
            if (auto error = early.take(request))
                return settled(Outcome(std::in_place_index<1>, std::move(*error)));
        }
        Task<T> wait = next(limit);
        if (waiter_) request_ = std::move(request);
        return wait;
    }

  private:
    // The parked wait, if one is still parked (one that timed out is not).
    std::shared_ptr<OneShot<Outcome>> takeParked() {
        auto waiter = std::exchange(waiter_, nullptr);
        return waiter && waiter->isWaiting() ? waiter : nullptr;
    }
    static Task<T> ready(T message) { co_return message; }
    static Task<T> settled(Outcome outcome) {
        if (auto* error = std::get_if<PairingError>(&outcome)) throw *error;
        co_return std::get<T>(std::move(outcome));
    }
    static Task<T> parked(std::shared_ptr<OneShot<Outcome>> waiter,
                          std::optional<WaitLimit> limit) {
        if (!limit) co_return co_await settled(co_await waiter->wait());
        auto outcome =
            co_await waiter->waitFor(*limit->timers, std::max<std::int64_t>(0, limit->ms));
        if (std::holds_alternative<TimedOut>(outcome)) throw PairingError(pairing::Timeout{});
        co_return co_await settled(std::get<0>(std::move(outcome)));
    }

    std::shared_ptr<OneShot<Outcome>> waiter_;
    std::optional<std::string> request_;  // the request the parked wait belongs to
    std::optional<T> buffered_;
};

}  // namespace kx
