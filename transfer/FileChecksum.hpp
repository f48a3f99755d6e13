#pragma once
// FileChecksum: the SHA-256 of a file's bytes as 64 lower-case hex characters, read in
// 65536-byte blocks, never whole.

#include <cstdint>
#include <filesystem>
#include <string>

#include "transfer/SHA256Hasher.hpp"

namespace kx::FileChecksum {

inline constexpr std::size_t blockBytes = 65536;

// From the descriptor's current position to its end.
std::string sha256Hex(int fd);
// The whole file at path (opened without following a final symbolic link).
std::string sha256Hex(const std::filesystem::path& path);

// Feeds exactly [offset, offset + length) of fd to hasher with positioned reads; a file that
// ends sooner throws FileTransferError.ioError("File ended before its offered size").
void hashRange(int fd, std::uint64_t offset, std::uint64_t length, SHA256Hasher& hasher);

}  // namespace kx::FileChecksum
