/*
 * Finds the driver's two files, turns them into a `pipewire` command line, and uses that one
 * command both for the autostart entry and for starting the service at once.
 * `HostAppState::installAudioDriver` runs the installation through the ports and reports its
 * progress as messages, while `startInstalledAudioService` brings back a service whose entry
 * already exists. Both paths check whether the service's socket answers before starting another
 * process.
 */
#include "Vantorix_Host/AudioDriverInstallation.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/LoginItem.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "driver/KXAudioDriver/Sources/RingSocket.hpp"

extern char** environ;

namespace kx {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& path) {
    // With the error code overload, an unreadable or missing path counts as "no file" instead of
    // throwing.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::optional<AudioDriverFiles> filesIn(const fs::path& moduleFolder,
                                        const fs::path& configurationFolder) {
    // An empty folder would leave a bare file name, which would be looked up in the current
    // directory.
    if (moduleFolder.empty() || configurationFolder.empty()) return std::nullopt;
    AudioDriverFiles files{moduleFolder / audioDriverModuleName,
                           configurationFolder / audioDriverConfigurationName};
    // Both files must be present in the same candidate place; a module from one place is never
    // paired with a configuration from another.
    if (!isFile(files.module) || !isFile(files.configuration)) return std::nullopt;
    return files;
}

}  // namespace

fs::path systemAudioModuleFolder() {
    return KX_SYSTEM_PIPEWIRE_MODULE_DIR;
}

AudioDriverSearch defaultAudioDriverSearch(const fs::path& programFolder) {
    return {systemAudioModuleFolder(), KX_AUDIO_DRIVER_CONFIGURATION_INSTALL_DIR, programFolder};
}

std::optional<AudioDriverFiles> locateAudioDriver(const AudioDriverSearch& search) {
    if (auto files = filesIn(search.installedModuleFolder, search.installedConfigurationFolder))
        return files;
    if (search.programFolder.empty()) return std::nullopt;
    if (auto files = filesIn(search.programFolder, search.programFolder)) return files;
    // For a program in "build/Vantorix_Host" this is "build/driver/KXAudioDriver".
    const auto buildTree = search.programFolder.parent_path() / "driver" / "KXAudioDriver";
    return filesIn(buildTree, buildTree);
}

AudioServiceCommand audioServiceCommand(const AudioDriverFiles& files,
                                        const fs::path& systemModuleFolder) {
    AudioServiceCommand command;
    // Absolute, because the autostart entry runs later from a working directory that may differ.
    command.arguments = {"pipewire", "-c", fs::absolute(files.configuration).string()};
    const auto folder = fs::absolute(files.module).parent_path();
    if (folder.lexically_normal() != systemModuleFolder.lexically_normal()) {
        // Our folder first, then the server's own, which holds the modules the
        // configuration loads besides ours.
        command.moduleDirectory = folder.string() + ":" + systemModuleFolder.string();
    }
    return command;
}

std::string audioServiceEntryText(const AudioServiceCommand& command) {
    std::string exec;
    // An Exec key has no syntax for setting variables, so `env` does it. The whole assignment is
    // quoted as one argument.
    if (!command.moduleDirectory.empty())
        exec = "env " + desktopExecArgument("PIPEWIRE_MODULE_DIR=" + command.moduleDirectory) + " ";
    for (std::size_t i = 0; i < command.arguments.size(); ++i) {
        if (i) exec += ' ';
        exec += desktopExecArgument(command.arguments[i]);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantorix Remote Microphone\n"
           "NoDisplay=true\n"
           "Exec=" +
           exec +
           "\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<fs::path> defaultAudioServiceEntryFile() {
    auto base = userConfigFolder();
    if (!base) return std::nullopt;
    return *base / "autostart" / audioServiceEntryName;
}

bool startAudioService(const AudioServiceCommand& command) {
    if (command.arguments.empty()) return false;
    // Everything the child needs is built before the fork: it only calls async-signal-safe
    // functions.
    std::vector<std::string> arguments = command.arguments;
    // `execvpe` wants writable, null-terminated pointer arrays. The pointers lead into
    // `arguments`, which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        // The inherited value is dropped, so the service sees either the command's own folder list
        // or no such variable.
        if (std::string_view(*e).starts_with("PIPEWIRE_MODULE_DIR=")) continue;
        environment.emplace_back(*e);
    }
    if (!command.moduleDirectory.empty())
        environment.push_back("PIPEWIRE_MODULE_DIR=" + command.moduleDirectory);
    // Collected only once `environment` is complete, since growing that vector can move its
    // strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2];
    // Tells the parent how the exec went. The close-on-exec flag shuts the write end when the exec
    // succeeds, so the read returns 0; after a failed exec the child writes its errno and the read
    // returns the size of an int.
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // A session of its own, and a grandchild that nobody has to wait for.
        setsid();
        // The middle process leaves at once, so the `waitpid` below is short and the service is
        // handed over to another parent to reap.
        if (fork() != 0) _exit(0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // None of the host's descriptors lives on in the service (its sockets, pipes whose
        // readers wait for the end): all above the standard three close on the exec.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execvpe(argv[0], argv.data(), envp.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // The parent's own copy of the write end must go before the read, which would otherwise never
    // see the end of the pipe.
    close(report[1]);
    int status = 0;
    // Collects the middle process so that it doesn't stay behind as a zombie; a signal only
    // restarts the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    return n == 0;  // the pipe closed on a successful exec
}

// Only tests that a connection can be made, and closes it without sending anything.
bool audioServiceAnswers() {
    const auto place = ringSocketPlace();
    if (!place) return false;
    const int fd = connectRingSocket(place->socket);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool LinuxAudioDriverInstallPorts::installService(const AudioDriverFiles& files) {
    const auto command = audioServiceCommand(files, systemModuleFolder_);
    // The entry is written first and is refreshed even when a service is already running. That
    // service keeps the command it was started with; the new one applies from the next start.
    if (!writeDesktopEntry(entryFile_, audioServiceEntryText(command))) return false;
    // A service that already answers is the one to keep (a second would refuse to start).
    return audioServiceAnswers() || startAudioService(command);
}

bool startInstalledAudioService(const AudioDriverSearch& search, const fs::path& systemModuleFolder,
                                const fs::path& entryFile) {
    // No entry means the service was not set up for login, so nothing is started. False also
    // covers a service that already answers.
    if (!isFile(entryFile) || audioServiceAnswers()) return false;
    const auto files = locateAudioDriver(search);
    return files && startAudioService(audioServiceCommand(*files, systemModuleFolder));
}

// The coroutine holds `ports` by reference across its waits, so the caller must keep the object
// alive until the task ends.
Task<> HostAppState::installAudioDriver(AudioDriverInstallPorts& ports) {
    bool started = false;
    if (ports.pulseAudioOnly()) {
        setDriverOperationMessage(L10n::localized(AudioDriverTexts::starting));
        started = ports.loadPulseDevices();
    } else {
        // Only this branch needs the driver's files; without them it ends before the pause and the
        // refresh.
        const auto files = ports.locate();
        if (!files) {
            setDriverOperationMessage(L10n::localized(AudioDriverTexts::moduleNotFound));
            co_return;
        }
        setDriverOperationMessage(L10n::localized(AudioDriverTexts::starting));
        started = ports.installService(*files);
    }
    // Gives the service a moment to bring up its microphone before the refresh. The status is read
    // only after both, and a failed start passes through them too.
    co_await ports.pause(std::chrono::seconds(1));
    co_await ports.refreshPermissions();
    if (!started) {
        setDriverOperationMessage(L10n::localized(AudioDriverTexts::couldNotStart));
    } else if (audioDriverStatus() == AudioDriverStatus::installed) {
        // A successful start alone isn't enough for this message: the status must also say
        // installed, otherwise the text says that the microphone hasn't appeared yet.
        setDriverOperationMessage(L10n::localized(AudioDriverTexts::installed));
    } else {
        setDriverOperationMessage(L10n::localized(AudioDriverTexts::notYetThere));
    }
}

}  // namespace kx
