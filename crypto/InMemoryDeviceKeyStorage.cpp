/*
 * Every operation holds the one mutex throughout, and load returns a copy, so later saves or
 * removals don't affect a record already handed out.
 */
#include "crypto/InMemoryDeviceKeyStorage.hpp"

namespace kx {

std::optional<StoredDeviceKeyRecord> InMemoryDeviceKeyStorage::load(std::string_view account) {
    std::lock_guard guard(lock_);
    auto it = records_.find(account);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

void InMemoryDeviceKeyStorage::save(const StoredDeviceKeyRecord& record, std::string_view account) {
    std::lock_guard guard(lock_);
    // Overwrites an existing entry, where a plain insert would keep the old record.
    records_.insert_or_assign(std::string(account), record);
}

void InMemoryDeviceKeyStorage::remove(std::string_view account) {
    std::lock_guard guard(lock_);
    if (auto it = records_.find(account); it != records_.end()) records_.erase(it);
}

}  // namespace kx
