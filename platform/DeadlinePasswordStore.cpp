#include "platform/DeadlinePasswordStore.hpp"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace kx {
namespace {

// Runs call on a worker and waits for it at most timeoutMs. The call owns copies of what it
// touches: it may outlive the caller's arguments.
template <class Result>
Result withinDeadline(BlockingWorkers& workers, std::int64_t timeoutMs,
                      std::function<Result()> call) {
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::optional<Result> value;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    workers.start("keyring", [state, call = std::move(call)] {
        std::optional<Result> value;
        std::exception_ptr error;
        try {
            value.emplace(call());
        } catch (...) {
            error = std::current_exception();
        }
        // Both move into the shared state under its lock, and the caller takes the error out of
        // it: the worker, which may release the state last, holds no reference to the error, so
        // the error is never destroyed on this thread while the caller still reads it.
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->error = std::move(error);
        state->done = true;
        state->finished.notify_all();
    });
    std::unique_lock lock(state->mutex);
    if (!state->finished.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return state->done; }))
        throw SecretStoreError(secretstore::NoAnswer{timeoutMs});
    if (std::exception_ptr error = std::exchange(state->error, nullptr))
        std::rethrow_exception(std::move(error));
    return std::move(*state->value);
}

}  // namespace

DeadlinePasswordStore::DeadlinePasswordStore(std::shared_ptr<GenericPasswordStore> inner,
                                             std::int64_t timeoutMs, BlockingWorkers& workers)
    : inner_(std::move(inner)), timeoutMs_(timeoutMs), workers_(workers) {}

std::optional<std::vector<std::uint8_t>> DeadlinePasswordStore::find(std::string_view service,
                                                                     std::string_view account) {
    using Found = std::optional<std::vector<std::uint8_t>>;
    return withinDeadline<Found>(workers_, timeoutMs_,
                                 [inner = inner_, service = std::string(service),
                                  account = std::string(account)] {
                                     return inner->find(service, account);
                                 });
}

void DeadlinePasswordStore::store(std::string_view service, std::string_view account,
                                  std::string_view label, std::span<const std::uint8_t> secret) {
    // The worker's copy of the key material is overwritten when the last holder lets it go.
    std::shared_ptr<const std::vector<std::uint8_t>> copy(
        new std::vector<std::uint8_t>(secret.begin(), secret.end()),
        [](const std::vector<std::uint8_t>* bytes) {
            ::explicit_bzero(const_cast<std::uint8_t*>(bytes->data()), bytes->size());
            delete bytes;
        });
    withinDeadline<bool>(workers_, timeoutMs_,
                         [inner = inner_, service = std::string(service),
                          account = std::string(account), label = std::string(label), copy] {
                             inner->store(service, account, label, *copy);
                             return true;
                         });
}

void DeadlinePasswordStore::remove(std::string_view service, std::string_view account) {
    withinDeadline<bool>(workers_, timeoutMs_,
                         [inner = inner_, service = std::string(service),
                          account = std::string(account)] {
                             inner->remove(service, account);
                             return true;
                         });
}

std::vector<std::string> DeadlinePasswordStore::accounts(std::string_view service) {
    return withinDeadline<std::vector<std::string>>(
        workers_, timeoutMs_,
        [inner = inner_, service = std::string(service)] { return inner->accounts(service); });
}

}  // namespace kx
