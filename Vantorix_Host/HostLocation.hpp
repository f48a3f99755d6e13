#pragma once
// HostLocation: where the host program runs from and what its desktop lacks, read from the
// environment (given as a lookup so tests can set it).
//
// A self-mounting package runs the program from a temporary mount ($APPIMAGE names the package
// file, $APPDIR the mount): an autostart entry or a file-manager view must name the package
// file, which stays, not the program inside the mount, which goes with the process.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Vantorix_Host/HostOperations.hpp"

namespace kx::HostLocation {

// The value of an environment variable, none when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment processEnvironment();

// The package file when one is set, else the running program's own file.
std::filesystem::path programPath(const Environment& environment);
// True when the program lies under the mount of a self-mounting package.
bool isRunningFromTemporaryMount(const std::filesystem::path& program,
                                 const Environment& environment);
// XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY is set.
bool isWaylandSession(const Environment& environment);
// Why a permission is still missing on this desktop, in the interface language.
std::string missingPermissionReason(HostPermission permission, const Environment& environment);

}  // namespace kx::HostLocation
