#include "Vantorix_Viewer/core/ViewerStartup.hpp"

#include <sys/stat.h>

#include <system_error>

#include "KXSession/ApplicationFolders.hpp"
#include "runtime/SleepFor.hpp"

namespace kx::ViewerStartup {

std::string instanceLockName(unsigned uid) {
    return std::string(instanceLockPrefix) + std::to_string(uid);
}

std::optional<std::filesystem::path> viewerFolder() {
    auto support = ApplicationFolders::applicationSupport();
    if (!support) return std::nullopt;
    const auto folder =
        *support / std::string(ApplicationFolders::productFolderName) / std::string(folderName);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) return std::nullopt;
    ::chmod(folder.c_str(), 0700);
    return folder;
}

std::string noFolderError() {
    return "no application data folder (no home): identity and paired hosts are not saved";
}

Task<HostStartup::HostIdentity> resolveIdentity(IdentityAttempt attempt, Timers* timers,
                                                CancelToken token, int retries,
                                                std::int64_t pauseMs,
                                                std::function<void()> waiting) {
    if (!attempt) {
        co_return HostStartup::HostIdentity{DeviceIdentity::generateSoftware(),
                                            HostStartup::IdentitySource::unsaved, noFolderError()};
    }
    HostStartup::HostIdentity result = co_await attempt();
    for (int round = 0; round < retries && result.keyringLocked; ++round) {
        if (round == 0 && waiting) waiting();
        if (!co_await sleepFor(*timers, pauseMs, token)) break;
        result = co_await attempt();
    }
    co_return result;
}

}  // namespace kx::ViewerStartup
