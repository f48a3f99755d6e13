#pragma once
// The host program's parts of the audio-driver installation: `VantorixHost
// --install-audio-driver`, and the start of an installed service that does not answer.

#include <filesystem>

namespace kx {

inline constexpr const char* installAudioDriverFlag = "--install-audio-driver";

// Installs, prints the final text; 0 when the driver is installed afterwards, 1 otherwise.
int runInstallAudioDriver(const std::filesystem::path& program);
// Starts the installed service when its autostart entry exists and nothing answers.
void startInstalledAudioService(const std::filesystem::path& program);

}  // namespace kx
