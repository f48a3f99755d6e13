#include "Vantorix_Host/program/InstallAudioDriver.hpp"

#include <iostream>
#include <thread>

#include "KXMedia/Linux/PulseDriverDevices.hpp"
#include "KXMedia/Linux/RingAudioOutputBackend.hpp"
#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/AudioDriverInstallation.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {

namespace {

namespace fs = std::filesystem;

fs::path programFolder(const fs::path& program) {
    std::error_code ec;
    auto resolved = fs::canonical("/proc/self/exe", ec);
    if (ec) resolved = fs::absolute(program, ec);
    return resolved.parent_path();
}

// The installation run by a program of its own: it waits by sleeping, and what it loads on
// PulseAudio stays loaded after it ends.
class CommandPorts final : public LinuxAudioDriverInstallPorts {
  public:
    CommandPorts(HostAppState& state, const fs::path& program, fs::path entryFile)
        : LinuxAudioDriverInstallPorts(defaultAudioDriverSearch(programFolder(program)),
                                       systemAudioModuleFolder(), std::move(entryFile)),
          state_(state) {}

    bool pulseAudioOnly() override {
        pulseOnly_ = devices_.server() == PulseDriverDevices::Server::pulseAudio;
        return pulseOnly_;
    }
    bool loadPulseDevices() override {
        const bool loaded = devices_.load();
        devices_.keepLoaded();
        return loaded;
    }
    Task<> pause(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
        co_return;
    }
    Task<> refreshPermissions() override {
        if (pulseOnly_)
            state_.setAudioDriverStatus(PulseAudioOutputBackend().driverStatus());
        else
            state_.setAudioDriverStatus(RingAudioOutputBackend().driverStatus());
        co_return;
    }

  private:
    HostAppState& state_;
    PulseDriverDevices devices_;
    bool pulseOnly_ = false;
};

}  // namespace

int runInstallAudioDriver(const fs::path& program) {
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    AppLanguageManager languages(settings, defaultTranslationsFolder());
    HostAppState state(settings, power, {});
    const auto entry = defaultAudioServiceEntryFile();
    if (!entry) {
        std::cout << L10n::localized(AudioDriverTexts::couldNotStart) << "\n";
        return 1;
    }
    CommandPorts ports(state, program, *entry);
    ManualExecutor executor;
    spawn(executor, state.installAudioDriver(ports));
    executor.runReady();
    std::cout << state.driverOperationMessage().value_or("") << "\n";
    return state.audioDriverStatus() == AudioDriverStatus::installed ? 0 : 1;
}

void startInstalledAudioService(const fs::path& program) {
    if (const auto entry = defaultAudioServiceEntryFile()) {
        startInstalledAudioService(defaultAudioDriverSearch(programFolder(program)),
                                   systemAudioModuleFolder(), *entry);
    }
}

}  // namespace kx
