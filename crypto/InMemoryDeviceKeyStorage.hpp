#pragma once
// InMemoryDeviceKeyStorage: records in a locked map; never fails. For in-process use and tests.

#include <map>
#include <mutex>
#include <string>

#include "crypto/DeviceKeyStorage.hpp"

namespace kx {

class InMemoryDeviceKeyStorage final : public DeviceKeyStorage {
  public:
    std::optional<StoredDeviceKeyRecord> load(std::string_view account) override;
    void save(const StoredDeviceKeyRecord& record, std::string_view account) override;
    void remove(std::string_view account) override;

  private:
    std::mutex lock_;
    std::map<std::string, StoredDeviceKeyRecord, std::less<>> records_;
};

}  // namespace kx
