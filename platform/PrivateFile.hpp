#pragma once
// PrivateFile: whole-file reads and atomic replacement of files only this user may read.
//
// A write creates the folder 0700 if needed, writes a temporary file in it that is created
// 0600 from the start (O_CREAT|O_TRUNC|O_NOFOLLOW, then fchmod, so the umask cannot widen it),
// fsyncs it, renames it over the target and fsyncs the folder. A failed write leaves the old
// file as it was. Contents are never logged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/TypedError.hpp"

namespace kx {

namespace privatefile {
struct CannotCreateDirectory {
    static constexpr std::string_view name = "cannotCreateDirectory";
    std::string path;
    int code = 0;  // errno
    auto fields() const { return errorFields("path", path, "code", code); }
    bool operator==(const CannotCreateDirectory&) const = default;
};
struct NotADirectory {
    static constexpr std::string_view name = "notADirectory";
    std::string path;
    auto fields() const { return errorFields("path", path); }
    bool operator==(const NotADirectory&) const = default;
};
struct CannotWrite {
    static constexpr std::string_view name = "cannotWrite";
    std::string path;
    int code = 0;
    auto fields() const { return errorFields("path", path, "code", code); }
    bool operator==(const CannotWrite&) const = default;
};
struct CannotRead {
    static constexpr std::string_view name = "cannotRead";
    std::string path;
    int code = 0;
    auto fields() const { return errorFields("path", path, "code", code); }
    bool operator==(const CannotRead&) const = default;
};
struct NotARegularFile {
    static constexpr std::string_view name = "notARegularFile";
    std::string path;
    auto fields() const { return errorFields("path", path); }
    bool operator==(const NotARegularFile&) const = default;
};
struct FileTooLarge {
    static constexpr std::string_view name = "fileTooLarge";
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    auto fields() const { return errorFields("path", path, "size", size, "limit", limit); }
    bool operator==(const FileTooLarge&) const = default;
};
struct CannotRemove {
    static constexpr std::string_view name = "cannotRemove";
    std::string path;
    int code = 0;
    auto fields() const { return errorFields("path", path, "code", code); }
    bool operator==(const CannotRemove&) const = default;
};
}  // namespace privatefile

struct PrivateFileError
    : TypedError<PrivateFileError, privatefile::CannotCreateDirectory, privatefile::NotADirectory,
                 privatefile::CannotWrite, privatefile::CannotRead, privatefile::NotARegularFile,
                 privatefile::FileTooLarge, privatefile::CannotRemove> {
    static constexpr std::string_view area = "PrivateFileError";
    using TypedError::TypedError;
};

namespace PrivateFile {

inline constexpr std::size_t defaultReadLimit = 16 * 1024 * 1024;

// Creates the folder and any missing parents with mode 0700 and narrows the folder itself to
// 0700 when it already exists with wider permissions.
void ensurePrivateDirectory(const std::filesystem::path& folder);

// Atomically replaces `path` with `bytes` (see the header comment).
void write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The whole file, or nothing when it does not exist. Any other failure, a symbolic link, a
// non-regular file or one above `limit` bytes throws; nothing is returned half-read.
std::optional<std::vector<std::uint8_t>> read(const std::filesystem::path& path,
                                              std::size_t limit = defaultReadLimit);

// Removes the file; a missing file is no failure.
void remove(const std::filesystem::path& path);

}  // namespace PrivateFile
}  // namespace kx
