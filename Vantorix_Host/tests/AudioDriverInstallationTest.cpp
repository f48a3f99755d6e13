/*
 * Checks the installation of the audio driver from its files to the message the user sees. The
 * first tests cover the command and desktop entry that run the service, and the order of folders
 * in which the driver is looked for. The outcome test then runs the installation in HostAppState
 * against fake ports, on an executor stepped by hand, and compares the messages published on the
 * way. The last test makes sure these messages have translations.
 */
#include "Vantorix_Host/AudioDriverInstallation.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "KXSession/tests/SessionTestSupport.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/tests/DesktopEntryExec.hpp"
#include "runtime/ManualExecutor.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;
namespace texts = AudioDriverTexts;

// The folder's name holds the characters that need quoting or escaping in a desktop entry's Exec
// line. The entry is parsed back into arguments instead of being compared as text, so what counts
// is that the path arrives unchanged, however it was escaped.
TEST(AudioDriverInstallation, EntryRunsTheServiceWithAnyPath) {
    const fs::path folder = "/tmp/a \"quoted\" $HOME `x` 100% back\\slash";
    const AudioDriverFiles files{folder / audioDriverModuleName,
                                 folder / audioDriverConfigurationName};
    const auto command = audioServiceCommand(files, "/usr/lib/pipewire-0.3");
    EXPECT_EQ(command.moduleDirectory, folder.string() + ":/usr/lib/pipewire-0.3");
    const auto entry = audioServiceEntryText(command);
    const std::vector<std::string> expected = {
        "env", "PIPEWIRE_MODULE_DIR=" + command.moduleDirectory, "pipewire", "-c",
        (folder / audioDriverConfigurationName).string()};
    EXPECT_EQ(test::execArguments(entry), expected) << entry;

    // With the module already in the server's own folder the search path stays empty, and the
    // entry then runs pipewire directly, without the env prefix.
    const auto installed = audioServiceCommand(
        {"/usr/lib/pipewire-0.3/" + std::string(audioDriverModuleName), "/usr/share/v/c.conf"},
        "/usr/lib/pipewire-0.3");
    EXPECT_EQ(installed.moduleDirectory, "") << "no folder needed in the server's own";
    EXPECT_EQ(test::execArguments(audioServiceEntryText(installed)),
              (std::vector<std::string>{"pipewire", "-c", "/usr/share/v/c.conf"}));
}

// The places are filled from the last choice to the first, so each step shows that the new one
// goes before those already there. Filled the other way round, the first hit would hide the rest.
TEST(AudioDriverInstallation, LocatesInstalledThenBesideTheProgramThenTheBuildTree) {
    test::ScratchHome scratch;
    const fs::path root = scratch.root();
    // Both files go into every folder, yet the search takes the system's module from one folder
    // and its configuration from another. That is why filling "system" alone changes nothing until
    // "share" is filled too.
    const auto place = [](const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / audioDriverModuleName) << "x";
        std::ofstream(folder / audioDriverConfigurationName) << "x";
    };
    // The third folder is the program's own. The build tree is found from it, as
    // driver/KXAudioDriver beside that folder.
    const AudioDriverSearch search{root / "system", root / "share", root / "build" / "Host"};
    EXPECT_EQ(locateAudioDriver(search), std::nullopt);
    place(root / "build" / "driver" / "KXAudioDriver");
    EXPECT_EQ(locateAudioDriver(search)->module,
              root / "build" / "driver" / "KXAudioDriver" / audioDriverModuleName);
    place(root / "build" / "Host");
    EXPECT_EQ(locateAudioDriver(search)->configuration,
              root / "build" / "Host" / audioDriverConfigurationName);
    place(root / "system");
    EXPECT_EQ(locateAudioDriver(search)->module, root / "build" / "Host" / audioDriverModuleName)
        << "the module alone is not an installation";
    place(root / "share");
    EXPECT_EQ(locateAudioDriver(search)->module, root / "system" / audioDriverModuleName);
}

// Stands in for the system during an installation: the flags set the answers, the counters record
// what was asked for. The state pointer must be set before the installation runs, because
// refreshPermissions writes through it.
class FakeInstallPorts final : public AudioDriverInstallPorts {
  public:
    bool pulseAudioOnly() override { return pulseOnly; }
    bool loadPulseDevices() override { return loads; }
    std::optional<AudioDriverFiles> locate() override { return found; }
    bool installService(const AudioDriverFiles&) override {
        ++installs;
        return starts;
    }
    // Adds up the requested time and returns at once, so the test doesn't really wait.
    Task<> pause(std::chrono::milliseconds duration) override {
        paused += duration;
        co_return;
    }
    // The outcome reaches the installation through the state, as a status that is set here and not
    // returned.
    Task<> refreshPermissions() override {
        state->setAudioDriverStatus(statusAfter);
        co_return;
    }

    bool pulseOnly = false;
    bool loads = false;
    std::optional<AudioDriverFiles> found;
    bool starts = false;
    AudioDriverStatus statusAfter = AudioDriverStatus::missing;
    HostAppState* state = nullptr;
    int installs = 0;
    std::chrono::milliseconds paused{0};
};

// The values a case shouldn't depend on are set against its result. "could not start" would find
// the driver installed afterwards and still reports the failure; "PulseAudio refused" has files
// and a service that would start, but neither is used.
TEST(AudioDriverInstallation, ReportsEachOutcome) {
    const AudioDriverFiles files{"m.so", "c.conf"};
    const struct {
        const char* name;
        bool pulseOnly, loads;
        std::optional<AudioDriverFiles> found;
        bool starts;
        AudioDriverStatus after;
        std::vector<std::string_view> messages;
    } cases[] = {
        {"no module",
         false,
         false,
         std::nullopt,
         true,
         AudioDriverStatus::installed,
         {texts::moduleNotFound}},
        {"started and there",
         false,
         false,
         files,
         true,
         AudioDriverStatus::installed,
         {texts::starting, texts::installed}},
        {"started, not yet there",
         false,
         false,
         files,
         true,
         AudioDriverStatus::missing,
         {texts::starting, texts::notYetThere}},
        {"could not start",
         false,
         false,
         files,
         false,
         AudioDriverStatus::installed,
         {texts::starting, texts::couldNotStart}},
        {"PulseAudio devices",
         true,
         true,
         std::nullopt,
         false,
         AudioDriverStatus::installed,
         {texts::starting, texts::installed}},
        {"PulseAudio refused",
         true,
         false,
         files,
         true,
         AudioDriverStatus::missing,
         {texts::starting, texts::couldNotStart}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemorySettingsStore settings;
        FakePowerAssertions power;
        HostAppState state(settings, power, {"pc", "wss://signal.test/v1/ws", false});
        std::vector<std::string> messages;
        // Observing from before the start also catches the passing "starting" message, which the
        // final state no longer shows. A cleared message would be recorded as an empty text and
        // fail the comparison.
        state.observations().observe([&](HostAppProperty p) {
            if (p == HostAppProperty::driverOperationMessage)
                messages.push_back(state.driverOperationMessage().value_or(""));
        });
        FakeInstallPorts ports;
        ports.pulseOnly = c.pulseOnly;
        ports.loads = c.loads;
        ports.found = c.found;
        ports.starts = c.starts;
        ports.statusAfter = c.after;
        ports.state = &state;
        ManualExecutor executor;
        spawn(executor, state.installAudioDriver(ports));
        // No port suspends for real, so this one call takes the installation to its end.
        executor.runReady();
        EXPECT_EQ(messages, std::vector<std::string>(c.messages.begin(), c.messages.end()));
        // Only the case without a module ends after a single message, before anything is started,
        // and so without the pause of one second. A failed start still goes through it.
        const bool waited = c.messages.size() > 1;
        EXPECT_EQ(ports.paused, std::chrono::milliseconds(waited ? 1000 : 0));
        // The service is installed once at most, and not at all when PulseAudio is in charge, even
        // if the files were found.
        EXPECT_EQ(ports.installs, !c.pulseOnly && c.found ? 1 : 0);
    }
}

TEST(AudioDriverInstallation, EveryTextIsTranslated) {
    for (const char* locale : {"en", "zh-Hant"}) {
        const auto bundle = languageBundle(locale, KX_TRANSLATIONS_SOURCE_DIR);
        // The list is kept by hand: a new message text is checked only once it is added here.
        for (const auto key : {texts::moduleNotFound, texts::starting, texts::installed,
                               texts::notYetThere, texts::couldNotStart})
            EXPECT_TRUE(bundle->table.contains(key)) << locale << ": " << key;
    }
}

}  // namespace
}  // namespace kx
