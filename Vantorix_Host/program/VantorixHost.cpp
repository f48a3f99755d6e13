// VantorixHost without windows: the host program's core on this desktop. It keeps the host's
// identity and paired devices, stays registered with the signaling server, pairs new viewers
// and answers their connect requests through the host session controller. What a window would
// show is printed as lines on standard output.
//
//   VantorixHost [--server URL] [--ca PEM] [--invite-file FILE] [--approve-pairing]
//                [--exit-after-pairing] [--auto-approve] [--exit-after-session]
//                [--loopback-only] [--login-launch]
//
// --invite-file opens a pairing invite once the host is online and writes its link to FILE
// (mode 0600) for the viewer; the link itself is never printed. --approve-pairing confirms a
// pairing once the safety number is shown (for test runs: the owner's check is skipped).
// --loopback-only keeps the network probes on loopback (test runs: no STUN server, no resolver).
// Sessions run on the host's media stack: the WebRTC engine, the X11 screen and system sound
// captured into the controller, the viewer's microphone played into the virtual microphone.
// The viewer's clipboard texts go into the X display's clipboard (and its gets are answered
// from there); the files it sends land in ~/VantorixTestTransfer, each step printed as a
// "transfer ..." line.
// Each controller event is printed as "event ...". --auto-approve answers every connect
// request yes (for test runs: the owner's approval is skipped). --exit-after-session ends the
// program once the first session has ended, with "summary ..." lines (path traffic, CPU, the
// store) and exit status 1 when the session did not start, found no path, did not end exactly
// once or left no end in the store.
// One copy per user: a second launch hands "activate" to the first and exits 0
// ("--debug-menubar-status", "--capture-ui-snapshots" and "--capture-16-4-snapshots" only skip
// that check).

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KXMedia/ProcessMetrics.hpp"
#include "KXSession/ApplicationFolders.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/HostBootstrap.hpp"
#include "Vantorix_Host/HostClipboard.hpp"
#include "Vantorix_Host/HostFileTransfers.hpp"
#include "Vantorix_Host/HostPairingHandlers.hpp"
#include "Vantorix_Host/HostPermissionRefresh.hpp"
#include "Vantorix_Host/HostServerURL.hpp"
#include "Vantorix_Host/HostSessionEvents.hpp"
#include "Vantorix_Host/HostSignalingLoop.hpp"
#include "Vantorix_Host/HostSignalingSession.hpp"
#include "Vantorix_Host/HostStartup.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/LoginItem.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Host/SingleInstance.hpp"
#include "Vantorix_Host/dbus/DBusScreenLockObserver.hpp"
#include "Vantorix_Host/dbus/LogindIdleSleepInhibitor.hpp"
#include "Vantorix_Host/dbus/ScreenSaverDisplayWake.hpp"
#include "Vantorix_Host/media/HostMediaStack.hpp"
#include "Vantorix_Host/program/LinuxHostPorts.hpp"
#include "crypto/FileDeviceKeyStorage.hpp"
#include "crypto/KeychainDeviceKeyStorage.hpp"
#include "input/HostInputController.hpp"
#include "input/ScreenLockState.hpp"
#include "input/XTestInputSink.hpp"
#include "platform/DeadlinePasswordStore.hpp"
#include "platform/PrivateFile.hpp"
#include "platform/SecretServicePasswordStore.hpp"
#include "protocol/KXAppVersionInfo.hpp"
#include "protocol/TransferId.hpp"
#include "runtime/MainLoopExecutor.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/SleepFor.hpp"
#include "runtime/TimerService.hpp"
#include "transfer/InMemoryClipboard.hpp"
#include "transfer/X11Clipboard.hpp"

namespace {

using namespace kx;
namespace fs = std::filesystem;

struct Options {
    std::optional<std::string> server;
    std::optional<std::string> caFile;
    std::optional<fs::path> inviteFile;
    bool approvePairing = false;
    bool exitAfterPairing = false;
    bool autoApprove = false;
    bool exitAfterSession = false;
    bool loginLaunch = false;
    bool loopbackOnly = false;
    bool skipSingleInstance = false;
};

// Flags of diagnostic runs: they only let a second copy run beside the first.
constexpr std::array<std::string_view, 3> singleInstanceSkippingFlags{
    "--debug-menubar-status", "--capture-ui-snapshots", "--capture-16-4-snapshots"};

[[noreturn]] void usage() {
    std::cerr << "usage: VantorixHost [--server URL] [--ca PEM] [--invite-file FILE] "
                 "[--approve-pairing] [--exit-after-pairing] [--auto-approve] "
                 "[--exit-after-session] [--loopback-only] [--login-launch]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--server") {
            options.server = value();
        } else if (arg == "--ca") {
            options.caFile = value();
        } else if (arg == "--invite-file") {
            options.inviteFile = fs::path(value());
        } else if (arg == "--approve-pairing") {
            options.approvePairing = true;
        } else if (arg == "--exit-after-pairing") {
            options.exitAfterPairing = true;
        } else if (arg == "--auto-approve") {
            options.autoApprove = true;
        } else if (arg == "--exit-after-session") {
            options.exitAfterSession = true;
        } else if (arg == "--loopback-only") {
            options.loopbackOnly = true;
        } else if (arg == LoginItem::loginLaunchFlag) {
            options.loginLaunch = true;
        } else if (std::find(singleInstanceSkippingFlags.begin(), singleInstanceSkippingFlags.end(),
                             arg) != singleInstanceSkippingFlags.end()) {
            options.skipSingleInstance = true;
        } else {
            usage();
        }
    }
    return options;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// What the closing summary of a run needs, from the controller's events; main thread.
struct SessionTally {
    using Clock = std::chrono::steady_clock;
    std::map<std::string, int> counts;
    std::optional<Clock::time_point> pathSelectedAt;
    std::optional<std::pair<SessionStatsPayload, Clock::time_point>> lastStats;
    std::optional<std::string> sessionId;
    bool closing = false;

    int count(const std::string& name) const {
        const auto it = counts.find(name);
        return it == counts.end() ? 0 : it->second;
    }
    // Bytes per second sent and received since the path was selected.
    std::optional<std::pair<double, double>> bytesPerSecond() const {
        if (!lastStats || !pathSelectedAt || lastStats->second <= *pathSelectedAt)
            return std::nullopt;
        const double seconds =
            std::chrono::duration<double>(lastStats->second - *pathSelectedAt).count();
        auto total = [](const TrafficCategoryBytes& b) {
            return static_cast<double>(b.video + b.audio + b.data + b.file);
        };
        return std::pair{total(lastStats->first.bytesSent) / seconds,
                         total(lastStats->first.bytesRecv) / seconds};
    }
};

// The controller's events as lines (pointer moves and file chunks only the first time;
// statistics only counted), on the main thread. The event itself is never copied: an unlock
// request's password stays with the session-event handling.
std::function<void(const HostSessionEvent&)> printEvents(std::shared_ptr<MainLoopExecutor> main,
                                                         std::shared_ptr<SessionTally> tally,
                                                         std::function<void()> onEnded) {
    return [main, tally, onEnded](const HostSessionEvent& event) {
        const std::string description = describe(event);
        const std::string name = description.substr(0, description.find('('));
        std::optional<SessionStatsPayload> stats;
        if (const auto* s = std::get_if<hostevent::Stats>(&event)) stats = s->stats;
        std::optional<std::string> sessionId;
        if (const auto* started = std::get_if<hostevent::SessionStarted>(&event))
            sessionId = started->sessionId;
        const auto at = SessionTally::Clock::now();
        main->post([tally, onEnded, description, name, stats, sessionId, at] {
            const int count = ++tally->counts[name];
            if (sessionId) tally->sessionId = sessionId;
            if (name == "pathSelected" && !tally->pathSelectedAt) tally->pathSelectedAt = at;
            if (stats) {
                tally->lastStats = std::pair{*stats, at};
                return;
            }
            if ((name != "pointerEvent" && name != "fileChunk") || count == 1)
                say("event " + description);
            if (name == "ended" && onEnded) onEnded();
        });
    };
}

// After the first session's end: waits (bounded) for its end in the store and for late events,
// prints the summary and hands the exit status on.
Task<> closeRun(std::shared_ptr<SessionTally> tally, std::shared_ptr<LocalPairedDeviceStore> store,
                fs::path storeFile, Timers* timers, std::shared_ptr<ProcessMetrics> cpu,
                std::function<void(int)> done) {
    std::vector<ConnectionLogEntry> log;
    for (int attempt = 0; attempt < 50; ++attempt) {
        log = co_await store->recentLogs();
        if (!tally->sessionId ||
            (!log.empty() && log.front().eventKind == ConnectionLogEventKind::sessionEnded))
            break;
        co_await sleepFor(*timers, 100, CancelToken());
    }
    co_await sleepFor(*timers, 500, CancelToken());  // a second end would show by now

    say("summary session " + tally->sessionId.value_or("none") + ": " +
        std::to_string(tally->count("ended")) + " ended event(s)");
    if (const auto rate = tally->bytesPerSecond()) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "summary path: %.0f bytes/s sent, %.0f bytes/s received (%s)", rate->first,
                      rate->second,
                      std::string(wireString(tally->lastStats->first.pathKind)).c_str());
        say(line);
    }
    char line[96];
    std::snprintf(line, sizeof line, "summary cpu: %.1f %% of one core since the start",
                  cpu->cpuUsagePercent());
    say(line);
    auto listed = [](const std::vector<ConnectionLogEntry>& newestFirst) {
        std::string entries;
        for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it)
            entries += (entries.empty() ? "" : ", ") +
                       std::string(it->eventKind ? wireString(*it->eventKind) : "-") +
                       (it->endReason ? "(" + std::string(wireString(*it->endReason)) + ")" : "");
        return entries;
    };
    const auto viewers = co_await store->allViewers();
    // What the store holds only in memory: a save into the data folder failed, or the store
    // runs from memory altogether.
    const auto unsaved = store->fileURL() ? HostStartup::unsavedLogEntries(log, storeFile) : log;
    say("summary store: " + std::to_string(viewers.size()) + " paired viewer(s); log: " +
        listed(log) + (unsaved.empty() ? "" : "; not saved: " + listed(unsaved)));

    std::string failure;
    if (tally->count("sessionStarted") != 1)
        failure = "the session did not start";
    else if (tally->count("pathSelected") == 0)
        failure = "the session found no path";
    else if (tally->count("ended") != 1)
        failure = "the session did not end exactly once";
    else if (log.empty() || log.front().eventKind != ConnectionLogEventKind::sessionEnded)
        failure = "the session's end is not in the store";
    else if (!unsaved.empty())
        failure = "the connection log was not saved";
    if (!failure.empty()) say("failed: " + failure);
    done(failure.empty() ? 0 : 1);
}

// A received file's steps as lines. Names are the stored ones, never the peer's raw text.
void printFileTransfer(const HostFileTransferReport& report) {
    using Step = HostFileTransferReport::Step;
    // A refused offer's id may be anything the peer sent.
    const std::string tid = isValidTransferId(report.tid) ? report.tid : "(invalid id)";
    const std::string size = std::to_string(report.size) + " bytes";
    switch (report.step) {
        case Step::accepted:
            say("transfer " + tid + ": accepted " + report.fileName + " (" + size +
                ") from offset " + std::to_string(report.offset));
            break;
        case Step::rejected:
            say("transfer " + tid + ": rejected (" + report.reason + ")");
            break;
        case Step::stored:
            say("transfer " + tid + ": stored " + report.fileName + " (" + size + ") at " +
                report.storedPath.string() + " sha256 " + report.sha256);
            break;
        case Step::failed:
            say("transfer " + tid + ": failed " + report.fileName + " (" + report.reason + ")");
            break;
        case Step::cancelled:
            say("transfer " + tid + ": cancelled " + report.fileName + " (" + report.reason + ")");
            break;
    }
}

// What the windows would show, as lines.
class PrintingPresenter final : public HostPresenter {
  public:
    void openMainWindow(HostWindowPage, bool wizard) override {
        say(wizard ? "window: first-run setup" : "window: main");
    }
    void openControllerWindow() override { say("window: controller"); }
    void showApprovalPanel() override { say("approval: a viewer asks to connect"); }
    void closeApprovalPanel() override {}
    void bringToFront() override { say("window: brought to front"); }
};

// SIGINT and SIGTERM end the program within quitDeadlineMs, whatever it is doing. Until the
// main loop takes them over (onQuit) they end it at once; afterwards the first asks the main
// loop to quit, and a second one, or a quit that has not ended the process by the deadline (a
// call that hangs on a lost display or service), ends it at once with status 128 + the
// signal. SIGUSR1 only ends the waiting thread.
class SignalWaiter {
  public:
    static constexpr std::int64_t quitDeadlineMs = 5000;

    // Blocks the signals for every thread started afterwards (so before any other) and waits
    // for them.
    SignalWaiter() {
        sigemptyset(&shared_->set);
        sigaddset(&shared_->set, SIGINT);
        sigaddset(&shared_->set, SIGTERM);
        sigaddset(&shared_->set, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &shared_->set, nullptr);
        thread_ = std::thread([shared = shared_] { wait(*shared); });
    }
    // From now on a signal calls quit (on the waiting thread).
    void onQuit(std::function<void()> quit) {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = std::move(quit);
    }
    // Once a quit was asked for, its deadline holds until the process has ended.
    ~SignalWaiter() {
        if (shared_->quitting) {
            thread_.detach();
            return;
        }
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }

  private:
    struct Shared {
        sigset_t set;
        std::mutex mutex;
        std::function<void()> quit;
        std::atomic<bool> quitting{false};
    };

    [[noreturn]] static void endNow(int signal, std::string_view why) {
        const std::string line = "VantorixHost: " + std::string(why) + "; ending now\n";
        [[maybe_unused]] const auto written = write(STDERR_FILENO, line.data(), line.size());
        _exit(128 + signal);
    }

    static void wait(Shared& shared) {
        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> deadline;
        int first = 0;
        for (;;) {
            int signal = 0;
            if (!deadline) {
                if (sigwait(&shared.set, &signal) != 0) continue;
            } else {
                const auto left =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
                if (left.count() <= 0) endNow(first, "the quit did not finish in time");
                const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                                       static_cast<long>(left.count() % 1'000'000'000)};
                signal = sigtimedwait(&shared.set, nullptr, &timeout);
                if (signal < 0) continue;  // timed out or interrupted: the deadline decides
            }
            if (signal == SIGUSR1) {
                if (!deadline) return;
                continue;
            }
            if (deadline) endNow(signal, "a second signal");
            std::function<void()> quit;
            {
                std::lock_guard lock(shared.mutex);
                quit = shared.quit;
            }
            if (!quit) endNow(signal, "a signal during start-up");
            deadline = Clock::now() + std::chrono::milliseconds(quitDeadlineMs);
            first = signal;
            shared.quitting = true;
            quit();
        }
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::thread thread_;
};

Task<> openInvite(std::shared_ptr<HostPairingCoordinator> coordinator, fs::path file) {
    const ActivePairingInvite invite =
        co_await coordinator->openInvite(HostPairingCoordinator::defaultInviteTTLSeconds);
    const std::string& link = invite.qrURI;
    PrivateFile::write(file,
                       std::span(reinterpret_cast<const std::uint8_t*>(link.data()), link.size()));
    say("pairing: invite open for " +
        std::to_string(HostPairingCoordinator::defaultInviteTTLSeconds) + " s, link written to " +
        file.string());
}

Task<bool> isScreenLocked(HostLockScreenPort& lockScreen) {
    co_return co_await lockScreen.currentState() == ScreenLockState::locked;
}

Task<> shutDown(std::shared_ptr<HostSignalingLoop> loop,
                std::shared_ptr<HostPermissionRefresh> refresh, MainLoopExecutor* main) {
    co_await HostBootstrap::endSessionsForQuit(loop);
    refresh->stopPollTimer();
    co_await loop->stop();
    main->stop();
}

int run(const Options& options) {
    // One copy per user; test runs name their own instance.
    const char* instanceName = std::getenv("VANTORIX_SINGLE_INSTANCE_NAME");
    const std::string name = instanceName && *instanceName ? std::string(instanceName)
                                                           : SingleInstance::socketName(getuid());
    // Where the instance socket goes when another user holds the name: the user's private
    // runtime folder (without one such a launch gives way as to a copy of ours).
    std::filesystem::path privateFolder;
    try {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
            privateFolder =
                ApplicationFolders::privateTemporaryFolder(ApplicationFolders::productFolderName);
    } catch (const std::exception& error) {
        runtimeLog(std::string("no private folder for the instance socket: ") + error.what());
    }
    SingleInstance instance(name, privateFolder);
    const bool primary = options.skipSingleInstance || instance.tryBecomePrimary();
    if (!primary) {
        instance.notifyPrimary();
        say("VantorixHost already runs: asked it to come to the front");
        return 0;
    }
    SignalWaiter signals;

    auto support = ApplicationFolders::applicationSupport();
    if (!support) throw std::runtime_error("no home folder");
    const fs::path folder = *support / std::string(ApplicationFolders::productFolderName);
    // A folder that cannot be made is left to the writes into it, which fail on their own.
    try {
        PrivateFile::ensurePrivateDirectory(folder);
    } catch (const std::exception&) {
    }
    if (auto received = HostStartup::receivedFilesFolder()) {
        std::error_code ignored;
        fs::create_directories(*received, ignored);
    }

    auto main = std::make_shared<MainLoopExecutor>();
    auto actors = std::make_shared<SerialExecutor>("com.vantorix.host.session");
    TimerService timers(TimerClock::continuous);
    // Made before any controller and gone after the last: the engines run on its timers.
    HostMediaStack media;
    auto runCpu = std::make_shared<ProcessMetrics>();
    runCpu->cpuUsagePercent();  // the summary's load counts from here

    std::unique_ptr<SettingsStore> settings;
    if (auto file = FileSettingsStore::defaultURL())
        settings = std::make_unique<FileSettingsStore>(*file);
    else
        settings = std::make_unique<InMemorySettingsStore>();
    AppLanguageManager languages(*settings, defaultTranslationsFolder());

    // Each keyring call is waited for a few seconds at most: a keyring that does not answer is
    // taken as a failing one.
    KeychainDeviceKeyStorage keychain{
        std::string(HostStartup::keychainService),
        std::make_shared<DeadlinePasswordStore>(std::make_shared<SecretServicePasswordStore>(),
                                                HostStartup::keyringCallTimeoutMs)};
    HostStartup::FileFallbackDeviceKeyStorage identityFile(
        folder / std::string(HostStartup::identityFileName));
    // A locked keyring is waited for up to a minute before the host goes on without its key.
    HostStartup::HostIdentity identity = HostStartup::resolveIdentityWaitingForUnlock(
        keychain, identityFile, 30, [] { std::this_thread::sleep_for(std::chrono::seconds(2)); },
        [] { say("identity: the keyring is locked; waiting for it to be unlocked"); },
        folder / std::string(HostStartup::keyringNoteFileName));
    // A failed save of the store is shown once the state is there, on the main thread.
    auto storeProblem = std::make_shared<std::function<void(const std::string&)>>();
    const fs::path storeFile = folder / std::string(HostStartup::storeFileName);
    HostStartup::HostStore store =
        HostStartup::openStore(actors, storeFile, [main, storeProblem](const std::string& line) {
            main->post([storeProblem, line] {
                if (*storeProblem) (*storeProblem)(line);
            });
        });

    XDGAutostartLoginItem loginItem(
        XDGAutostartLoginItem::defaultEntryFile().value_or(folder / "autostart.desktop"));
    LogindIdleSleepInhibitor power;
    HostAppState state(
        *settings, power,
        {HostStartup::computerName(), HostServerURL::builtInDefault(), loginItem.isEnabled()});
    if (options.server) state.setServerURLString(*options.server);
    state.setIdentityError(identity.error);
    state.setStoreError(store.error);
    state.setIsMacScreenLocked(ScreenLockProbe::current() == ScreenLockState::locked);
    say("host " + identity.identity.deviceId() + " (" + state.deviceName() + ")");
    if (identity.error) say("identity: " + *identity.error);
    if (store.error) say("store: " + *store.error);
    *storeProblem = [&state](const std::string& line) {
        state.setStoreError(line);
        say("store: " + line);
    };

    // Input goes to the X display's XTest sink; without a display there is no input.
    std::shared_ptr<XTestInputSink> sink;
    std::shared_ptr<HostInputController> input;
    if (auto bounds = inputDisplayBounds(media, "")) {
        try {
            sink = std::make_shared<XTestInputSink>(XTestInputSink::Options{});
            input = std::make_shared<HostInputController>(
                *bounds, false, sink, [sink] { return sink->inputPermitted(); });
        } catch (const std::exception& error) {
            say(std::string("input: ") + error.what());
        }
    }
    LinuxLockScreen lockScreen;
    ScreenSaverDisplayWake displayWake;
    PrintingPresenter presenter;
    auto metrics = std::make_shared<ProcessMetrics>();
    MediaPermissionSources sources(media, sink);
    MediaMicBridgePort micBridge(media);

    std::shared_ptr<HostSignalingLoop> loop;
    auto controller = [&loop]() -> HostSessionControllerPort* {
        return loop ? loop->controller() : nullptr;
    };
    auto session = [&loop]() -> HostSignalingSession* {
        return loop ? dynamic_cast<HostSignalingSession*>(loop->current().get()) : nullptr;
    };
    auto reload = [&state, store = store.store] { return state.reloadFromStore(store); };
    auto pairing = std::make_shared<HostPairingHandlers>(state, *main, reload, controller,
                                                         [session]() -> HostPairingApproval* {
                                                             auto* s = session();
                                                             return s ? &s->approval() : nullptr;
                                                         });

    // The session's clipboard is the X display's; received files go to the received-files
    // folder.
    std::unique_ptr<SystemClipboard> desktopClipboard;
    try {
        desktopClipboard = std::make_unique<X11Clipboard>();
    } catch (const std::exception& error) {
        say(std::string("clipboard: ") + error.what() + "; a clipboard of this process stands in");
        desktopClipboard = std::make_unique<InMemoryClipboard>();
    }
    auto clipboardCalls = std::make_shared<SerialExecutor>("com.vantorix.host.clipboard");
    HostClipboard clipboard(*desktopClipboard, clipboardCalls, controller,
                            {.wroteViewerText =
                                 [](std::size_t bytes) {
                                     say("clipboard: the viewer's text (" + std::to_string(bytes) +
                                         " bytes) is in the clipboard");
                                 },
                             .answeredGet =
                                 [](std::size_t bytes) {
                                     say("clipboard: sent the clipboard's text (" +
                                         std::to_string(bytes) + " bytes) to the viewer");
                                 }});
    // Without a home folder every offer is refused, so the viewer learns it at once.
    const auto received = HostStartup::receivedFilesFolder();
    if (!received) say("files: no home folder, so no files can be received");
    auto fileTransfers =
        std::make_shared<HostFileTransfers>(timers, received.value_or(fs::path()), controller,
                                            HostFileTransfersOptions{}, printFileTransfer);

    HostSessionServices services;
    services.input = input;
    services.capture = std::make_shared<MediaCapturePort>(
        media, [session]() -> std::shared_ptr<KXHostSessionController> {
            auto* s = session();
            return s ? s->sessionController() : nullptr;
        });
    services.mic = &micBridge;
    services.clipboard = &clipboard;
    services.files = fileTransfers.get();
    services.lockScreen = &lockScreen;
    services.displayWake = &displayWake;
    services.presenter = &presenter;
    services.displayBounds = [&media](const std::string& displayId) {
        return inputDisplayBounds(media, displayId).value_or(DisplayBounds{});
    };
    services.reloadFromStore = reload;
    services.controller = controller;
    services.cpuUsagePercent = [metrics] { return metrics->cpuUsagePercent(); };
    services.checkScreenPermission = [&sources] { return sources.checkScreenPermission(); };
    services.tellOwner = [](const std::string& text) { say("capture: " + text); };
    auto events = std::make_shared<HostSessionEvents>(state, *main, timers, services);
    // A capture that stops by itself and every display change reach the session handling.
    media.setCaptureStopHandler(events->captureStopHandler());
    media.setDisplaysChangedHandler(events->displaysChangedHandler());

    auto tally = std::make_shared<SessionTally>();
    int exitStatus = 0;
    bool quitting = false;
    std::function<void()> quit;

    const AppVersion version = KXAppVersionInfo::resolveCurrent();
    KXHostSessionController::Config controllerConfig;
    controllerConfig.appVersion = version.version;
    controllerConfig.loopbackOnlyForTesting = options.loopbackOnly;
    const HostSignalingSessionParts parts{
        .executor = actors,
        .timers = &timers,
        .identity = identity.identity,
        .store = store.store,
        .client =
            WebSocketSignalingClient::Settings{
                "", DeviceRole::host, DevicePlatform::macos, version.version, version.build,
                options.caFile ? readFile(*options.caFile) : std::string()},
        .deviceName = state.deviceName(),
        .hostModel = HostStartup::hostModel(),
        .controller = controllerConfig,
        .engineFactory = media.engineFactory(),
        .probeEnvironment =
            options.loopbackOnly ? LocalProbeEnvironment{} : LocalProbeEnvironment::system(),
        .events = events,
        .pairing = pairing,
        .eventTap = printEvents(main, tally,
                                [&] {
                                    if (!options.exitAfterSession || tally->closing) return;
                                    tally->closing = true;
                                    spawnCatching(
                                        *main,
                                        closeRun(tally, store.store, storeFile, &timers, runCpu,
                                                 [&](int status) {
                                                     exitStatus = status;
                                                     quit();
                                                 }),
                                        "session summary");
                                }),
    };
    loop = std::make_shared<HostSignalingLoop>(
        state, *main, timers,
        [parts, &state](const SignalingServerURL& url) {
            HostSignalingSessionParts current = parts;
            current.deviceName = state.deviceName();  // the name as it stands for new objects
            return std::make_shared<HostSignalingSession>(current, url);
        },
        [&lockScreen] { return isScreenLocked(lockScreen); });
    auto refresh = std::make_shared<HostPermissionRefresh>(state, sources, controller);

    DBusScreenLockObserver lockObserver;
    lockObserver.start(events->screenLockHandler());
    instance.startListening([main, &presenter](const std::string&) {
        main->post([&presenter] { presenter.bringToFront(); });
    });

    quit = [&] {
        if (quitting) return;
        quitting = true;
        spawnCatching(*main, shutDown(loop, refresh, main.get()), "quit");
    };
    signals.onQuit([main, &quit] { main->post([&quit] { quit(); }); });

    bool inviteOpened = false;
    state.observations().observe([&](HostAppProperty property) {
        switch (property) {
            case HostAppProperty::signalingConnected:
                say(std::string("signaling: ") +
                    (state.signalingConnected() ? "connected" : "disconnected") +
                    "; status: " + title(state.statusKind()));
                if (state.signalingConnected() && options.inviteFile && !inviteOpened) {
                    if (auto* s = session()) {
                        inviteOpened = true;
                        spawnCatching(*main, openInvite(s->coordinator(), *options.inviteFile),
                                      "pairing invite");
                    }
                }
                break;
            case HostAppProperty::lastSignalingError:
                if (state.lastSignalingError())
                    say("signaling error: " + *state.lastSignalingError());
                break;
            case HostAppProperty::pendingPairing:
                if (const auto& pending = state.pendingPairing()) {
                    say("pairing: " + pending->viewerName + " asks to pair; safety number " +
                        pending->sasCode);
                    if (options.approvePairing)
                        spawnCatching(*main, pairing->approvePendingPairing(), "pairing approval");
                }
                break;
            case HostAppProperty::pairingErrorMessage:
                if (state.pairingErrorMessage()) say("pairing: " + *state.pairingErrorMessage());
                break;
            case HostAppProperty::pairingSuccessBanner:
                if (state.pairingSuccessBanner()) {
                    say("pairing: " + *state.pairingSuccessBanner());
                    if (options.exitAfterPairing) quit();
                }
                break;
            case HostAppProperty::pendingApproval:
                if (const auto& pending = state.pendingApproval()) {
                    say("approval: " + pending->viewerName + " asks to connect");
                    if (options.autoApprove)
                        main->post([events] { events->resolvePendingApproval(true); });
                }
                break;
            case HostAppProperty::activeSession:
                say(state.activeSession()
                        ? "session: started with " + state.activeSession()->viewerName
                        : "session: ended");
                break;
            default:
                break;
        }
    });

    state.updateIdleSleepAssertion();
    spawnCatching(*main,
                  HostBootstrap::bootstrapHost(
                      {&state, store.store, refresh, loop, &presenter, main.get(), &timers},
                      options.loginLaunch),
                  "start-up");
    main->run();

    lockObserver.stop();
    return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    try {
        return run(options);
    } catch (const std::exception& error) {
        std::cerr << "VantorixHost: " << error.what() << "\n";
        return 1;
    }
}
