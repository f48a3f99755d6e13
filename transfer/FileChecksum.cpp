/*
 * Feeds file bytes block by block into a SHA256Hasher. The path overload opens the file and passes
 * the descriptor to the descriptor overload, which reads on to the end and finalizes the digest.
 * hashRange instead leaves the file position and the finalizing to its caller, so more bytes can
 * follow in the same hasher.
 */
#include "transfer/FileChecksum.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "transfer/FileTransferError.hpp"

namespace kx::FileChecksum {

std::string sha256Hex(int fd) {
    SHA256Hasher hasher;
    std::vector<std::uint8_t> block(blockBytes);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            throwSystemError("read");
        }
        if (n == 0) break;
        hasher.update(std::span(block.data(), static_cast<std::size_t>(n)));
    }
    return hasher.finalizeHex();
}

std::string sha256Hex(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwSystemError("open");
    try {
        std::string digest = sha256Hex(fd);
        ::close(fd);
        return digest;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

void hashRange(int fd, std::uint64_t offset, std::uint64_t length, SHA256Hasher& hasher) {
    std::vector<std::uint8_t> block(blockBytes);
    while (length > 0) {
        // If reads come back full, a length of 70000 takes one of 65536 bytes and one of 4464.
        const std::size_t want =
            length < block.size() ? static_cast<std::size_t>(length) : block.size();
        const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystemError("read");
        }
        if (n == 0)
            throw FileTransferError(filetransfer::IoError{"File ended before its offered size"});
        hasher.update(std::span(block.data(), static_cast<std::size_t>(n)));
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
    }
}

}  // namespace kx::FileChecksum
