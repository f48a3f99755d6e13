#include "KXSession/ApplicationFolders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace kx::ApplicationFolders {
namespace {

std::optional<std::filesystem::path> absoluteEnvironmentPath(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> accountHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

// A real folder (not a link) owned by us that nobody else may enter.
bool isOwnPrivateFolder(const std::filesystem::path& folder) {
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> applicationSupport() {
    if (auto data = absoluteEnvironmentPath("XDG_DATA_HOME")) return data;
    auto home = absoluteEnvironmentPath("HOME");
    if (!home) home = accountHome();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::filesystem::path temporary() {
    return absoluteEnvironmentPath("TMPDIR").value_or(std::filesystem::path("/tmp"));
}

std::filesystem::path privateTemporaryFolder(std::string_view name) {
    using applicationfolders::CannotCreateFolder;
    using applicationfolders::UnsafeFolder;
    if (auto runtime = absoluteEnvironmentPath("XDG_RUNTIME_DIR");
        runtime && isOwnPrivateFolder(*runtime)) {
        const std::filesystem::path folder = *runtime / std::string(name);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw ApplicationFoldersError(CannotCreateFolder{folder.string(), errno});
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0)
            throw ApplicationFoldersError(CannotCreateFolder{folder.string(), errno});
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            throw ApplicationFoldersError(UnsafeFolder{folder.string()});
        if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
            throw ApplicationFoldersError(CannotCreateFolder{folder.string(), errno});
        return folder;
    }
    std::string pattern = (temporary() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw ApplicationFoldersError(CannotCreateFolder{pattern, errno});
    return std::filesystem::path(pattern);
}

}  // namespace kx::ApplicationFolders
