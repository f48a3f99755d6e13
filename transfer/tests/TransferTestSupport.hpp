#pragma once
// Test helpers of the transfer module: a private temporary folder, patterned bytes, encoded
// frames, whole-file reads and the typed error of a failed task.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol/FileDataFrame.hpp"
#include "testsupport/BlockingWait.hpp"
#include "transfer/FileTransferError.hpp"
#include "transfer/SHA256Hasher.hpp"

namespace kx::testing {

using Bytes = std::vector<std::uint8_t>;

class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kx-transfer-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// Bytes that differ from offset to offset, so a misplaced chunk changes the digest.
inline Bytes patterned(std::size_t size, std::uint64_t from = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t at = from + i;
        bytes[i] = static_cast<std::uint8_t>((at * 31 + (at >> 8) * 7 + (at >> 16)) & 0xFF);
    }
    return bytes;
}

inline std::string sha256Hex(const Bytes& bytes) {
    SHA256Hasher hasher;
    hasher.update(bytes);
    return hasher.finalizeHex();
}

inline Bytes frame(std::uint64_t offset, const Bytes& data) {
    return FileDataFrame(offset, data).encoded();
}

inline Bytes readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void writeAll(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The FileTransferError the task ended with, or nothing when it succeeded.
template <class T>
std::optional<FileTransferError> failureOf(Task<T> task) {
    try {
        (void)blockingWait(std::move(task));
    } catch (const FileTransferError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace kx::testing
