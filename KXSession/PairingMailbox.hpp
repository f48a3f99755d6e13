#pragma once
// PairingMailbox<T>: one kind of message a pairing coordinator waits for, with room for one
// that arrived early. A delivery resumes the parked wait, or replaces the buffered message; a
// wait takes the buffered message, or parks until a delivery or an error ends it. Each wait
// parks on a OneShot of its own, so a wait that was ended and a newer one never share a slot.
// A wait may belong to a request (the id of the envelope it went out in): then a server error
// naming another request cannot end it. Owned by an actor and used only on its executor.
//
// AnsweredRequestErrors keeps the last few server errors that named a request no wait belonged
// to yet: an error can overtake the sender on its way back from the send, and the wait that
// starts afterwards must still see it.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "KXSession/PairingError.hpp"
#include "runtime/OneShot.hpp"
#include "runtime/Task.hpp"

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
    bool isWaiting() const { return waiter_ != nullptr; }

    // The buffered message, or the next delivery; throws the PairingError that ends the wait.
    // A wait that is still parked is ended first with rejected.
    Task<T> next() {
        if (buffered_) return ready(std::exchange(buffered_, std::nullopt).value());
        fail(pairing::Rejected{});
        waiter_ = std::make_shared<OneShot<Outcome>>();
        return parked(waiter_);
    }
    // As next(), for a wait that belongs to request: without a buffered message, the error
    // that already answered request ends it at once.
    Task<T> nextAnswering(std::string request, AnsweredRequestErrors& early) {
        if (!buffered_) {
            if (auto error = early.take(request))
                return settled(Outcome(std::in_place_index<1>, std::move(*error)));
        }
        Task<T> wait = next();
        if (waiter_) request_ = std::move(request);
        return wait;
    }

  private:
    static Task<T> ready(T message) { co_return message; }
    static Task<T> settled(Outcome outcome) {
        if (auto* error = std::get_if<PairingError>(&outcome)) throw *error;
        co_return std::get<T>(std::move(outcome));
    }
    static Task<T> parked(std::shared_ptr<OneShot<Outcome>> waiter) {
        co_return co_await settled(co_await waiter->wait());
    }

    std::shared_ptr<OneShot<Outcome>> waiter_;
    std::optional<std::string> request_;  // the request the parked wait belongs to
    std::optional<T> buffered_;
};

}  // namespace kx
