#pragma once
// FileDeviceKeyStorage: one identity record in a private file (0600 in a 0700 folder, replaced
// atomically; see PrivateFile). It keeps a single record and ignores the account. A missing
// file is "no record"; a file that cannot be read is an error (PrivateFileError), and a file
// that holds no record fails with the record decoder's error.

#include <filesystem>

#include "crypto/DeviceKeyStorage.hpp"

namespace kx {

class FileDeviceKeyStorage final : public DeviceKeyStorage {
  public:
    explicit FileDeviceKeyStorage(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    std::optional<StoredDeviceKeyRecord> load(std::string_view account) override;
    void save(const StoredDeviceKeyRecord& record, std::string_view account) override;
    void remove(std::string_view account) override;

  private:
    std::filesystem::path file_;
};

}  // namespace kx
