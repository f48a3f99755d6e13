#pragma once
// Whether the host program is on this machine: installed (the program beside the viewer's own
// or on PATH, or its desktop entry in the XDG data folders), or running (its single-instance
// socket accepts a connection).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kx::LocalHostDetection {

inline constexpr std::string_view programName = "VantorixHost";
inline constexpr std::string_view desktopEntryName = "com.vantorix.Host.desktop";

struct Places {
    std::optional<std::filesystem::path> ownProgramFolder;
    std::vector<std::filesystem::path> pathFolders;  // $PATH
    std::vector<std::filesystem::path> dataFolders;  // $XDG_DATA_HOME, then $XDG_DATA_DIRS
    std::string socketName;                          // the host's single-instance name
    static Places ofThisProcess();
};

bool isInstalled(const Places& places);
bool isRunning(const std::string& socketName);
// Installed or running.
bool isPresent(const Places& places);

}  // namespace kx::LocalHostDetection
