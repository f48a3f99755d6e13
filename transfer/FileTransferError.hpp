#pragma once
// FileTransferError: why a file transfer failed, on either side. Errors never carry file
// contents, and values that came from the peer (names, ids) only as a size or a reason word.

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {

namespace filetransfer {
struct FileNotFound {
    static constexpr std::string_view name = "fileNotFound";
    std::string path;
    auto fields() const { return errorFields("path", path); }
    bool operator==(const FileNotFound&) const = default;
};
struct TransferNotFound {
    static constexpr std::string_view name = "transferNotFound";
    std::string tid;
    auto fields() const { return errorFields("tid", tid); }
    bool operator==(const TransferNotFound&) const = default;
};
// A frame that does not start at the bytes received so far.
struct UnexpectedOffset {
    static constexpr std::string_view name = "unexpectedOffset";
    std::uint64_t expected = 0;
    std::uint64_t received = 0;
    auto fields() const { return errorFields("expected", expected, "received", received); }
    bool operator==(const UnexpectedOffset&) const = default;
};
struct ChecksumMismatch {
    static constexpr std::string_view name = "checksumMismatch";
    std::string expected;
    std::string actual;
    auto fields() const { return errorFields("expected", expected, "actual", actual); }
    bool operator==(const ChecksumMismatch&) const = default;
};
struct SizeMismatch {
    static constexpr std::string_view name = "sizeMismatch";
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    auto fields() const { return errorFields("expected", expected, "actual", actual); }
    bool operator==(const SizeMismatch&) const = default;
};
// A failure described by one of the fixed texts of the transfer code.
struct IoError {
    static constexpr std::string_view name = "ioError";
    std::string message;
    auto fields() const { return errorFields("message", message); }
    bool operator==(const IoError&) const = default;
};
struct TransferDisabled {
    static constexpr std::string_view name = "transferDisabled";
    bool operator==(const TransferDisabled&) const = default;
};
struct Cancelled {
    static constexpr std::string_view name = "cancelled";
    bool operator==(const Cancelled&) const = default;
};
// A failed system call on the transfer's files: the operation and its errno.
struct SystemError {
    static constexpr std::string_view name = "systemError";
    std::string operation;
    int code = 0;
    auto fields() const { return errorFields("operation", operation, "code", code); }
    bool operator==(const SystemError&) const = default;
};
// A transfer id that could name something other than one plain part file.
struct InvalidTransferId {
    static constexpr std::string_view name = "invalidTransferId";
    std::uint64_t length = 0;
    auto fields() const { return errorFields("length", length); }
    bool operator==(const InvalidTransferId&) const = default;
};
// An offered file name that cannot be stored; reason is "empty", "containsNul",
// "reservedName" or "partFileName".
struct InvalidFileName {
    static constexpr std::string_view name = "invalidFileName";
    std::string reason;
    auto fields() const { return errorFields("reason", reason); }
    bool operator==(const InvalidFileName&) const = default;
};
// A frame that would carry the file past its offered size.
struct BeyondOfferedSize {
    static constexpr std::string_view name = "beyondOfferedSize";
    std::uint64_t offered = 0;
    std::uint64_t frameEnd = 0;
    auto fields() const { return errorFields("offered", offered, "frameEnd", frameEnd); }
    bool operator==(const BeyondOfferedSize&) const = default;
};
// An offer the destination cannot hold with the safety margin left free.
struct InsufficientSpace {
    static constexpr std::string_view name = "insufficientSpace";
    std::uint64_t required = 0;
    std::uint64_t available = 0;
    auto fields() const { return errorFields("required", required, "available", available); }
    bool operator==(const InsufficientSpace&) const = default;
};
}  // namespace filetransfer

struct FileTransferError
    : TypedError<FileTransferError, filetransfer::FileNotFound, filetransfer::TransferNotFound,
                 filetransfer::UnexpectedOffset, filetransfer::ChecksumMismatch,
                 filetransfer::SizeMismatch, filetransfer::IoError, filetransfer::TransferDisabled,
                 filetransfer::Cancelled, filetransfer::SystemError,
                 filetransfer::InvalidTransferId, filetransfer::InvalidFileName,
                 filetransfer::BeyondOfferedSize, filetransfer::InsufficientSpace> {
    static constexpr std::string_view area = "FileTransferError";
    using TypedError::TypedError;
};

// Throws systemError for the operation with the current errno.
[[noreturn]] void throwSystemError(std::string_view operation);

}  // namespace kx
