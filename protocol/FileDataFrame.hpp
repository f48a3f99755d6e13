#pragma once
// FileDataFrame: one binary message of a "file-<tid>" data channel: the chunk's position in the
// file as 8 big-endian bytes, then the chunk (0 to 16384 bytes). No length, id or checksum.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/KXProtocolInfo.hpp"
#include "runtime/TypedError.hpp"

namespace kx {

namespace filedataframe {
// Input shorter than the 8-byte offset.
struct Truncated {
    static constexpr std::string_view name = "truncated";
    std::int64_t actual = 0;
    auto fields() const { return errorFields("actual", actual); }
    bool operator==(const Truncated&) const = default;
};
// A chunk longer than 16384 bytes; carries the chunk length (not the frame length).
struct ChunkTooLarge {
    static constexpr std::string_view name = "chunkTooLarge";
    std::int64_t length = 0;
    auto fields() const { return errorFields("length", length); }
    bool operator==(const ChunkTooLarge&) const = default;
};
}  // namespace filedataframe

struct FileDataFrameError
    : TypedError<FileDataFrameError, filedataframe::Truncated, filedataframe::ChunkTooLarge> {
    static constexpr std::string_view area = "FileDataFrame.Error";
    using TypedError::TypedError;
};

struct FileDataFrame {
    using Error = FileDataFrameError;
    static constexpr std::size_t offsetLength = 8;
    static constexpr std::size_t maxChunkLength = KXProtocolInfo::fileChunkBytes;
    static constexpr std::size_t maxLength = offsetLength + maxChunkLength;

    std::uint64_t offset = 0;
    std::vector<std::uint8_t> data;

    // Throws chunkTooLarge for more than 16384 bytes of data.
    FileDataFrame(std::uint64_t offset, std::vector<std::uint8_t> data);

    // 8 + chunk length bytes in one allocation. Throws chunkTooLarge if data grew too large
    // after construction.
    std::vector<std::uint8_t> encoded() const;

    // Throws truncated below 8 bytes and chunkTooLarge above 16392.
    static FileDataFrame decode(std::span<const std::uint8_t> bytes);

    bool operator==(const FileDataFrame&) const = default;
};

}  // namespace kx

template <>
struct std::hash<kx::FileDataFrame> {
    std::size_t operator()(const kx::FileDataFrame& frame) const noexcept;
};
