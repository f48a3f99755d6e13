#pragma once
// Installing the audio driver without administrator rights: the microphone module runs as a
// service of the user's own, `pipewire -c vantorix-audio.conf`, started at login by an XDG
// autostart entry of its own and, on installing, at once (detached from the host). On a
// PulseAudio server that is not PipeWire's, installing loads our two devices instead.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Task.hpp"

namespace kx {

inline constexpr std::string_view audioDriverModuleName = "libpipewire-module-vantorix-audio.so";
inline constexpr std::string_view audioDriverConfigurationName = "vantorix-audio.conf";
inline constexpr std::string_view audioServiceEntryName = "com.vantorix.AudioDriver.desktop";

// The texts of an installation, looked up through L10n (the keys are the built-in texts).
namespace AudioDriverTexts {
inline constexpr std::string_view moduleNotFound =
    "未找到 libpipewire-module-vantorix-audio.so，请先编译 pipewire-module-vantorix-audio 目标。";
inline constexpr std::string_view starting = "正在启动远程麦克风服务...";
inline constexpr std::string_view installed = "远程麦克风虚拟声卡已安装并生效。";
inline constexpr std::string_view notYetThere = "远程麦克风服务已启动，麦克风尚未出现。";
inline constexpr std::string_view couldNotStart = "无法启动远程麦克风服务。";
}  // namespace AudioDriverTexts

struct AudioDriverFiles {
    std::filesystem::path module;
    std::filesystem::path configuration;
};

// Where the driver's files are looked for, in order: the installed folders, then beside the
// program, then the build tree's driver folder next to the program's folder.
struct AudioDriverSearch {
    std::filesystem::path installedModuleFolder;  // the sound server's own module folder
    std::filesystem::path installedConfigurationFolder;
    std::filesystem::path programFolder;
};
AudioDriverSearch defaultAudioDriverSearch(const std::filesystem::path& programFolder);
// The sound server's own module folder, as this build found it.
std::filesystem::path systemAudioModuleFolder();
std::optional<AudioDriverFiles> locateAudioDriver(const AudioDriverSearch& search);

// The service's command line: `pipewire -c <configuration>`, and the module folder for
// PIPEWIRE_MODULE_DIR when the module is not in the sound server's own folder (empty then).
struct AudioServiceCommand {
    std::vector<std::string> arguments;
    std::string moduleDirectory;
};
AudioServiceCommand audioServiceCommand(const AudioDriverFiles& files,
                                        const std::filesystem::path& systemModuleFolder);
// The autostart entry running that command, every path quoted for the Exec key.
std::string audioServiceEntryText(const AudioServiceCommand& command);
// $XDG_CONFIG_HOME (or ~/.config) + "/autostart/com.vantorix.AudioDriver.desktop".
std::optional<std::filesystem::path> defaultAudioServiceEntryFile();

// Starts the command in a session of its own, detached from the host (nobody waits for it);
// false when it could not be started.
bool startAudioService(const AudioServiceCommand& command);
// True when the module's socket answers under $XDG_RUNTIME_DIR.
bool audioServiceAnswers();

// What an installation needs from the host.
class AudioDriverInstallPorts {
  public:
    virtual ~AudioDriverInstallPorts() = default;
    // A PulseAudio server that is not PipeWire's runs the user's sound.
    virtual bool pulseAudioOnly() = 0;
    virtual bool loadPulseDevices() = 0;
    virtual std::optional<AudioDriverFiles> locate() = 0;
    // Writes the autostart entry and starts the service; false when either failed.
    virtual bool installService(const AudioDriverFiles& files) = 0;
    // Waits on a monotonic clock.
    virtual Task<> pause(std::chrono::milliseconds duration) = 0;
    virtual Task<> refreshPermissions() = 0;
};

// The ports on this desktop; the PulseAudio parts, the pause and the refresh come from the
// host (they need its sound-server client and its timers).
class LinuxAudioDriverInstallPorts : public AudioDriverInstallPorts {
  public:
    LinuxAudioDriverInstallPorts(AudioDriverSearch search, std::filesystem::path systemModuleFolder,
                                 std::filesystem::path entryFile)
        : search_(std::move(search)),
          systemModuleFolder_(std::move(systemModuleFolder)),
          entryFile_(std::move(entryFile)) {}

    std::optional<AudioDriverFiles> locate() override { return locateAudioDriver(search_); }
    bool installService(const AudioDriverFiles& files) override;

  private:
    AudioDriverSearch search_;
    std::filesystem::path systemModuleFolder_;
    std::filesystem::path entryFile_;
};

// When the autostart entry exists and no service answers (it stopped, or the session started
// without it), starts the service; true when it was started.
bool startInstalledAudioService(const AudioDriverSearch& search,
                                const std::filesystem::path& systemModuleFolder,
                                const std::filesystem::path& entryFile);

}  // namespace kx
