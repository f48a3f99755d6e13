#pragma once
// DeviceKeyStorage: where an identity's private key is kept between runs (keyring, private
// file or memory). Errors of any type may pass through; DeviceIdentity::loadOrCreate hands them
// to its caller unchanged.

#include <optional>
#include <string_view>

#include "crypto/StoredDeviceKeyRecord.hpp"

namespace kx {

class DeviceKeyStorage {
  public:
    virtual ~DeviceKeyStorage() = default;

    // The record of `account`, or nothing when none is stored. Throws when the storage cannot
    // answer, which is never reported as "nothing".
    virtual std::optional<StoredDeviceKeyRecord> load(std::string_view account) = 0;
    // Replaces any record of `account`.
    virtual void save(const StoredDeviceKeyRecord& record, std::string_view account) = 0;
    // Removes the record of `account`; no record is no failure.
    virtual void remove(std::string_view account) = 0;
};

}  // namespace kx
