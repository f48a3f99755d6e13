#include "crypto/FileDeviceKeyStorage.hpp"

#include "crypto/Wiped.hpp"
#include "platform/PrivateFile.hpp"

namespace kx {
namespace {

// A record is a few dozen bytes; anything far larger is not one of ours.
constexpr std::size_t recordFileLimit = 64 * 1024;

}  // namespace

FileDeviceKeyStorage::FileDeviceKeyStorage(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<StoredDeviceKeyRecord> FileDeviceKeyStorage::load(std::string_view /*account*/) {
    auto contents = PrivateFile::read(file_, recordFileLimit);
    if (!contents) return std::nullopt;
    Wiped json(std::move(*contents));
    return StoredDeviceKeyRecord::decodeJSON(json.value);
}

void FileDeviceKeyStorage::save(const StoredDeviceKeyRecord& record, std::string_view /*account*/) {
    Wiped json(record.encodedJSON());
    PrivateFile::write(file_, json.value);
}

void FileDeviceKeyStorage::remove(std::string_view /*account*/) {
    PrivateFile::remove(file_);
}

}  // namespace kx
