#pragma once
// ApplicationFolders: where this user's application data and private temporary files live.
//
// Application data: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share, else
// the home folder of the user's account + "/.local/share"; the product's own folder below it
// is "Vantorix". Private temporary folders are never a fixed name in a shared folder: a named
// folder inside $XDG_RUNTIME_DIR (when that folder is ours and 0700), otherwise a fresh
// mkdtemp folder in $TMPDIR (or /tmp). The environment is read at each call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/TypedError.hpp"

namespace kx {

namespace applicationfolders {
struct CannotCreateFolder {
    static constexpr std::string_view name = "cannotCreateFolder";
    std::string path;
    int code = 0;  // errno
    auto fields() const { return errorFields("path", path, "code", code); }
    bool operator==(const CannotCreateFolder&) const = default;
};
// Something other than our own private folder stands at the name (a link, another owner).
struct UnsafeFolder {
    static constexpr std::string_view name = "unsafeFolder";
    std::string path;
    auto fields() const { return errorFields("path", path); }
    bool operator==(const UnsafeFolder&) const = default;
};
}  // namespace applicationfolders

struct ApplicationFoldersError
    : TypedError<ApplicationFoldersError, applicationfolders::CannotCreateFolder,
                 applicationfolders::UnsafeFolder> {
    static constexpr std::string_view area = "ApplicationFoldersError";
    using TypedError::TypedError;
};

namespace ApplicationFolders {

inline constexpr std::string_view productFolderName = "Vantorix";

// The user's application-data folder, or nothing when no home is known. Nothing is created.
std::optional<std::filesystem::path> applicationSupport();

// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temporary();

// A folder only this user can enter: $XDG_RUNTIME_DIR/<name>, created 0700 if missing, or a
// fresh "<temporary>/<name>-XXXXXX". Throws ApplicationFoldersError.
std::filesystem::path privateTemporaryFolder(std::string_view name);

}  // namespace ApplicationFolders
}  // namespace kx
