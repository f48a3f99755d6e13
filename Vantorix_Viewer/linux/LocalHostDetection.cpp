#include "Vantorix_Viewer/linux/LocalHostDetection.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Vantorix_Host/SingleInstance.hpp"

namespace kx::LocalHostDetection {
namespace {

std::vector<std::filesystem::path> splitFolders(const char* text) {
    std::vector<std::filesystem::path> folders;
    if (!text) return folders;
    std::string all(text);
    std::size_t start = 0;
    while (start <= all.size()) {
        const auto end = std::min(all.find(':', start), all.size());
        const std::string part = all.substr(start, end - start);
        if (!part.empty() && part.front() == '/') folders.emplace_back(part);
        start = end + 1;
    }
    return folders;
}

bool isExecutable(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

Places Places::ofThisProcess() {
    Places places;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) places.ownProgramFolder = self.parent_path();
    places.pathFolders = splitFolders(std::getenv("PATH"));
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        places.dataFolders.emplace_back(data);
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        places.dataFolders.push_back(std::filesystem::path(home) / ".local" / "share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    auto system = splitFolders(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
    places.dataFolders.insert(places.dataFolders.end(), system.begin(), system.end());
    places.socketName = SingleInstance::socketName(::getuid());
    return places;
}

bool isInstalled(const Places& places) {
    if (places.ownProgramFolder && isExecutable(*places.ownProgramFolder / programName))
        return true;
    for (const auto& folder : places.pathFolders)
        if (isExecutable(folder / programName)) return true;
    std::error_code error;
    for (const auto& folder : places.dataFolders)
        if (std::filesystem::is_regular_file(folder / "applications" / desktopEntryName, error))
            return true;
    return false;
}

bool isRunning(const std::string& socketName) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(socketName.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, socketName.data(), length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
    ::close(fd);
    return accepted;
}

bool isPresent(const Places& places) {
    return isInstalled(places) || isRunning(places.socketName);
}

}  // namespace kx::LocalHostDetection
