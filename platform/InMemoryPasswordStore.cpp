/*
 * Keeps secrets in a map keyed by service and account. The store operations take the mutex and
 * then check for an injected failure before touching the items, so a failing call changes nothing.
 */
#include "platform/InMemoryPasswordStore.hpp"

namespace kx {

// Reads failure_ without locking, so the caller must already hold mutex_.
void InMemoryPasswordStore::throwIfFailing() const {
    if (failure_) throw *failure_;
}

std::optional<std::vector<std::uint8_t>> InMemoryPasswordStore::find(std::string_view service,
                                                                     std::string_view account) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    auto it = items_.find(Key(service, account));
    if (it == items_.end()) return std::nullopt;
    // Hands out a copy, which stays valid after the item is replaced or removed.
    return it->second;
}

void InMemoryPasswordStore::store(std::string_view service, std::string_view account,
                                  std::string_view /*label*/,
                                  std::span<const std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    items_[Key(service, account)] = std::vector<std::uint8_t>(secret.begin(), secret.end());
}

void InMemoryPasswordStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    items_.erase(Key(service, account));
}

std::vector<std::string> InMemoryPasswordStore::accounts(std::string_view service) {
    std::lock_guard lock(mutex_);
    throwIfFailing();
    std::vector<std::string> found;
    // The pair is the map key, so an account appears once per service.
    for (const auto& [key, secret] : items_)
        if (key.first == service) found.push_back(key.second);
    return found;
}

void InMemoryPasswordStore::failWith(std::optional<SecretStoreError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

// Skips the failure check, so a test can count items while the store is failing.
std::size_t InMemoryPasswordStore::itemCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace kx
