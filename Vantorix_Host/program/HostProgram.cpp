#include "Vantorix_Host/program/HostProgram.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "KXMedia/ProcessMetrics.hpp"
#include "KXMedia/WebRTC/WebRTCLog.hpp"
#include "KXSession/ApplicationFolders.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "KXSession/LocalPairedDeviceStore.hpp"
#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostBootstrap.hpp"
#include "Vantorix_Host/HostClipboard.hpp"
#include "Vantorix_Host/HostLocation.hpp"
#include "Vantorix_Host/HostOperations.hpp"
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
#include "Vantorix_Host/dbus/DBusFileRevealer.hpp"
#include "Vantorix_Host/dbus/DBusScreenLockObserver.hpp"
#include "Vantorix_Host/dbus/LogindIdleSleepInhibitor.hpp"
#include "Vantorix_Host/dbus/ScreenSaverDisplayWake.hpp"
#include "Vantorix_Host/media/HostMediaStack.hpp"
#include "Vantorix_Host/presentation/HostNameRule.hpp"
#include "Vantorix_Host/program/FrameTimesFile.hpp"
#include "Vantorix_Host/program/LinuxHostPorts.hpp"
#include "Vantorix_Host/x11/DpmsDisplayWake.hpp"
#include "crypto/FileDeviceKeyStorage.hpp"
#include "crypto/KeychainDeviceKeyStorage.hpp"
#include "input/HostInputController.hpp"
#include "input/ScreenLockState.hpp"
#include "input/XTestInputSink.hpp"
#include "net/BoundUDPSocket.hpp"
#include "platform/DeadlinePasswordStore.hpp"
#include "platform/PrivateFile.hpp"
#include "platform/SecretServicePasswordStore.hpp"
#include "protocol/KXAppVersionInfo.hpp"
#include "runtime/MainLoopExecutor.hpp"
#include "runtime/RuntimeLog.hpp"
#include "runtime/SerialExecutor.hpp"
#include "runtime/TimerService.hpp"
#include "transfer/InMemoryClipboard.hpp"
#include "transfer/X11Clipboard.hpp"

namespace kx {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t openFileLimit = 4096;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Task<bool> isScreenLocked(HostLockScreenPort& lockScreen) {
    co_return co_await lockScreen.currentState() == ScreenLockState::locked;
}

std::int64_t wallNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// SIGINT and SIGTERM end the program within quitDeadlineMs, whatever it is doing. Until the
// main loop takes them over (onQuit) they end it at once; afterwards the first asks the main
// loop to quit, and a second one, or a quit that has not ended the process by the deadline (a
// call that hangs on a lost display or service), ends it at once with status 128 + the
// signal. Only the destructor's SIGUSR1 ends the waiting thread; others are ignored.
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
        shared_->stopping = true;
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }

  private:
    struct Shared {
        sigset_t set;
        std::mutex mutex;
        std::function<void()> quit;
        std::atomic<bool> quitting{false};
        std::atomic<bool> stopping{false};  // the destructor's own SIGUSR1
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
            // A SIGUSR1 from elsewhere must not leave SIGINT and SIGTERM unanswered.
            if (signal == SIGUSR1) {
                if (!deadline && shared.stopping) return;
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

}  // namespace

// Every object of the host, in the order it is made (and so unmade in reverse).
struct HostProgram::Parts {
    HostProgramOptions options;
    std::shared_ptr<MainLoopExecutor> main;
    HostPresenter* presenter = nullptr;
    std::function<void(const std::string&)> say;

    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<SignalWaiter> signals;
    fs::path folder;
    std::shared_ptr<SerialExecutor> actors;
    std::unique_ptr<TimerService> timers;
    // Made before any controller and gone after the last: the engines run on its timers.
    std::unique_ptr<HostMediaStack> media;
    std::shared_ptr<FrameTimesFile> frameTimes;  // --media-log
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppLanguageManager> languages;
    std::unique_ptr<KeychainDeviceKeyStorage> keychain;
    std::unique_ptr<HostStartup::FileFallbackDeviceKeyStorage> identityFile;
    std::optional<HostStartup::HostIdentity> identity;
    fs::path storeFile;
    HostStartup::HostStore store;
    std::atomic<bool> storeOpen{false};  // the store's problems are said from then on
    std::unique_ptr<XDGAutostartLoginItem> loginItem;
    std::unique_ptr<LogindIdleSleepInhibitor> power;
    std::unique_ptr<HostAppState> state;
    std::shared_ptr<XTestInputSink> sink;
    std::shared_ptr<HostInputController> input;
    std::unique_ptr<LinuxLockScreen> lockScreen;
    std::unique_ptr<ScreenSaverDisplayWake> screenSaver;
    std::unique_ptr<DpmsDisplayWake> displayWake;
    std::shared_ptr<ProcessMetrics> metrics;
    std::unique_ptr<MediaPermissionSources> sources;
    std::unique_ptr<MediaMicBridgePort> micBridge;
    std::shared_ptr<HostSignalingLoop> loop;
    std::shared_ptr<HostPairingHandlers> pairing;
    std::unique_ptr<SystemClipboard> desktopClipboard;
    std::shared_ptr<SerialExecutor> clipboardCalls;
    std::unique_ptr<HostClipboard> clipboard;
    std::shared_ptr<HostFileTransfers> fileTransfers;
    std::shared_ptr<HostSessionEvents> events;
    std::shared_ptr<HostPermissionRefresh> refresh;
    std::unique_ptr<DBusFileRevealer> revealer;
    std::shared_ptr<HostOperations> operations;
    std::unique_ptr<DBusScreenLockObserver> lockObserver;
    bool quitting = false;

    HostSessionControllerPort* controller() const { return loop ? loop->controller() : nullptr; }
    HostSignalingSession* session() const {
        return loop ? dynamic_cast<HostSignalingSession*>(loop->current().get()) : nullptr;
    }
    Task<> reload() { return state->reloadFromStore(store.store); }

    void build();
};

void HostProgram::Parts::build() {
    auto support = ApplicationFolders::applicationSupport();
    if (!support) throw std::runtime_error("no home folder");
    folder = *support / std::string(ApplicationFolders::productFolderName);
    // A folder that cannot be made is left to the writes into it, which fail on their own.
    try {
        PrivateFile::ensurePrivateDirectory(folder);
    } catch (const std::exception&) {
    }
    if (auto received = HostStartup::receivedFilesFolder()) {
        std::error_code ignored;
        fs::create_directories(*received, ignored);
    }

    actors = std::make_shared<SerialExecutor>("com.vantorix.host.session");
    timers = std::make_unique<TimerService>(TimerClock::continuous);
    media = std::make_unique<HostMediaStack>();
    if (options.mediaLog) {
        frameTimes = std::make_shared<FrameTimesFile>(*options.mediaLog);
        media->setFrameStagesHandler(
            [frameTimes = frameTimes](std::int64_t grab, std::int64_t handed, std::int64_t pushed) {
                frameTimes->add(grab, handed, pushed);
            });
    }

    if (auto file = FileSettingsStore::defaultURL())
        settings = std::make_unique<FileSettingsStore>(*file);
    else
        settings = std::make_unique<InMemorySettingsStore>();
    languages = std::make_unique<AppLanguageManager>(*settings, defaultTranslationsFolder());

    // Each keyring call is waited for a few seconds at most: a keyring that does not answer is
    // taken as a failing one.
    keychain = std::make_unique<KeychainDeviceKeyStorage>(
        std::string(HostStartup::keychainService),
        std::make_shared<DeadlinePasswordStore>(std::make_shared<SecretServicePasswordStore>(),
                                                HostStartup::keyringCallTimeoutMs));
    identityFile = std::make_unique<HostStartup::FileFallbackDeviceKeyStorage>(
        folder / std::string(HostStartup::identityFileName));
    // A locked keyring is waited for up to a minute before the host goes on without its key.
    identity = HostStartup::resolveIdentityWaitingForUnlock(
        *keychain, *identityFile, 30, [] { std::this_thread::sleep_for(std::chrono::seconds(2)); },
        [this] { say("identity: the keyring is locked; waiting for it to be unlocked"); },
        folder / std::string(HostStartup::keyringNoteFileName));
    // A failed save of the store is shown once the state is there, on the main thread.
    storeFile = folder / std::string(HostStartup::storeFileName);
    // A kept-aside file is said below, as a sentence; later problems (failed saves) as they
    // come. The hook runs on the store's actor: it holds its own reference to the main
    // executor.
    store = HostStartup::openStore(actors, storeFile, [this, main = main](const std::string& line) {
        if (!storeOpen) return;
        main->post([this, line] {
            if (!state) return;
            state->setStoreError(line);
            say("store: " + line);
        });
    });
    storeOpen = true;
    setWebRTCLogSink([](std::string_view line) { KXSessionDiagnostics::shared().log(line); });
    if (const auto& kept = store.store->keptAsideFile())
        store.error = LocalPairedDeviceStore::keptAsideSentence(*kept, "viewers");

    loginItem = std::make_unique<XDGAutostartLoginItem>(
        XDGAutostartLoginItem::defaultEntryFile().value_or(folder / "autostart.desktop"));
    power = std::make_unique<LogindIdleSleepInhibitor>();
    state = std::make_unique<HostAppState>(
        *settings, *power,
        HostAppEnvironment{normalizedHostName(HostStartup::computerName()),
                           HostServerURL::builtInDefault(), loginItem->isEnabled()});
    // A name stored before the name rule existed is brought under it once.
    if (const auto name = normalizedHostName(state->deviceName());
        !name.empty() && name != state->deviceName())
        state->setDeviceName(name);
    // A refused address is never stored: a later start would fail on it again.
    if (options.server) {
        if (const auto refused = HostServerURL::refusal(*options.server))
            throw std::invalid_argument(*refused);
        state->setServerURLString(*options.server);
    }
    state->setIdentityError(identity->error);
    state->setStoreError(store.error);
    state->setIsMacScreenLocked(ScreenLockProbe::current() == ScreenLockState::locked);
    say("device " + identity->identity.deviceId() + ", named " + state->deviceName());
    if (identity->error) say("identity: " + *identity->error);
    if (store.error) say("store: " + *store.error);
    if (state->refusedStoredServerURL() && !options.server)
        say("signaling server: " +
            HostServerURL::refusedStoredNotice(*state->refusedStoredServerURL()));
    const std::string& server = state->serverURLString();
    say("signaling server: " + server +
        (options.server ? " (given with --server, kept for later starts)"
         : server == HostServerURL::builtInDefault() ? " (the built-in default)"
                                                     : " (the one saved in the settings)"));

    // Input goes to the X display's XTest sink; without a display there is no input.
    if (auto bounds = inputDisplayBounds(*media, "")) {
        try {
            sink = std::make_shared<XTestInputSink>(XTestInputSink::Options{});
            input = std::make_shared<HostInputController>(
                *bounds, false, sink, [sink = sink] { return sink->inputPermitted(); });
        } catch (const std::exception& error) {
            say(std::string("input: ") + error.what());
        }
    }
    lockScreen = std::make_unique<LinuxLockScreen>();
    screenSaver = std::make_unique<ScreenSaverDisplayWake>();
    displayWake = std::make_unique<DpmsDisplayWake>(*screenSaver);
    metrics = std::make_shared<ProcessMetrics>();
    sources = std::make_unique<MediaPermissionSources>(*media, sink);
    micBridge = std::make_unique<MediaMicBridgePort>(*media);

    auto controllerLookup = [this]() -> HostSessionControllerPort* { return controller(); };
    auto reloadLookup = [this] { return reload(); };
    pairing = std::make_shared<HostPairingHandlers>(*state, *main, reloadLookup, controllerLookup,
                                                    [this]() -> HostPairingApproval* {
                                                        auto* s = session();
                                                        return s ? &s->approval() : nullptr;
                                                    });

    // The session's clipboard is the X display's; received files go to the received-files
    // folder.
    try {
        desktopClipboard = std::make_unique<X11Clipboard>();
    } catch (const std::exception& error) {
        KXSessionDiagnostics::shared().log(std::string("clipboard unavailable: ") + error.what());
        say("clipboard: the X display's clipboard cannot be reached (is DISPLAY set?); a viewer's "
            "clipboard texts stay inside this program until it is restarted on a display");
        desktopClipboard = std::make_unique<InMemoryClipboard>();
    }
    clipboardCalls = std::make_shared<SerialExecutor>("com.vantorix.host.clipboard");
    clipboard = std::make_unique<HostClipboard>(
        *desktopClipboard, clipboardCalls, controllerLookup,
        HostClipboard::Observer{.wroteViewerText =
                                    [this](std::size_t bytes) {
                                        say("clipboard: the viewer's text (" +
                                            std::to_string(bytes) + " bytes) is in the clipboard");
                                    },
                                .answeredGet =
                                    [this](std::size_t bytes) {
                                        say("clipboard: sent the clipboard's text (" +
                                            std::to_string(bytes) + " bytes) to the viewer");
                                    }});
    // Without a home folder every offer is refused, so the viewer learns it at once.
    const auto received = HostStartup::receivedFilesFolder();
    if (!received) say("files: no home folder, so no files can be received");
    fileTransfers = std::make_shared<HostFileTransfers>(
        *timers, received.value_or(fs::path()), controllerLookup, HostFileTransfersOptions{},
        [this](const HostFileTransferReport& report) { say(describe(report)); });

    HostSessionServices services;
    services.input = input;
    services.capture = std::make_shared<MediaCapturePort>(
        *media, [this]() -> std::shared_ptr<KXHostSessionController> {
            auto* s = session();
            return s ? s->sessionController() : nullptr;
        });
    services.mic = micBridge.get();
    services.clipboard = clipboard.get();
    services.files = fileTransfers.get();
    services.lockScreen = lockScreen.get();
    services.displayWake = displayWake.get();
    services.presenter = presenter;
    services.displayBounds = [this](const std::string& displayId) {
        return inputDisplayBounds(*media, displayId).value_or(DisplayBounds{});
    };
    services.reloadFromStore = reloadLookup;
    services.controller = controllerLookup;
    services.inputPermittedNow = [sink = sink] { return sink && sink->inputPermitted(); };
    services.cpuUsagePercent = [metrics = metrics] { return metrics->cpuUsagePercent(); };
    services.checkScreenPermission = [this] { return sources->checkScreenPermission(); };
    services.tellOwner = [this](const std::string& text) { say("capture: " + text); };
    events = std::make_shared<HostSessionEvents>(*state, *main, *timers, services);
    // A capture that stops by itself and every display change reach the session handling.
    media->setCaptureStopHandler(events->captureStopHandler());
    media->setDisplaysChangedHandler(events->displaysChangedHandler());

    const AppVersion version = KXAppVersionInfo::resolveCurrent();
    KXHostSessionController::Config controllerConfig;
    controllerConfig.appVersion = version.version;
    controllerConfig.loopbackOnlyForTesting = options.loopbackOnly;
    const HostSignalingSessionParts parts{
        .executor = actors,
        .timers = timers.get(),
        .identity = identity->identity,
        .store = store.store,
        .client =
            WebSocketSignalingClient::Settings{
                "", DeviceRole::host, DevicePlatform::macos, version.version, version.build,
                options.caFile ? readFile(*options.caFile) : std::string()},
        .deviceName = state->deviceName(),
        .hostModel = HostStartup::hostModel(),
        .controller = controllerConfig,
        .engineFactory = media->engineFactory(),
        .probeEnvironment =
            options.loopbackOnly ? LocalProbeEnvironment{} : LocalProbeEnvironment::system(),
        .events = events,
        .pairing = pairing,
        .eventTap = options.eventTap,
    };
    loop = std::make_shared<HostSignalingLoop>(
        *state, *main, *timers,
        [parts, this](const SignalingServerURL& url) {
            HostSignalingSessionParts current = parts;
            current.deviceName = state->deviceName();  // the name as it stands for new objects
            return std::make_shared<HostSignalingSession>(current, url);
        },
        [this] { return isScreenLocked(*lockScreen); });
    refresh = std::make_shared<HostPermissionRefresh>(*state, *sources, controllerLookup);

    HostOperationsParts operationParts;
    operationParts.state = state.get();
    operationParts.main = main.get();
    operationParts.timers = timers.get();
    operationParts.store = store.store;
    operationParts.connection = [this] { return loop ? loop->current() : nullptr; };
    operationParts.refresh = refresh;
    operationParts.events = events;
    operationParts.presenter = presenter;
    operationParts.savePicker = options.savePicker;
    revealer = std::make_unique<DBusFileRevealer>();
    operationParts.revealer = revealer.get();
    operationParts.loginItem = loginItem.get();
    operationParts.exportDiagnosticsFile = [] {
        return KXSessionDiagnostics::shared().createExportFile("host");
    };
    operationParts.wallNowMs = wallNowMs;
    operationParts.missingPermissionReason = [](HostPermission permission) {
        return HostLocation::missingPermissionReason(permission,
                                                     HostLocation::processEnvironment());
    };
    operationParts.programPath = HostLocation::programPath(HostLocation::processEnvironment());
    operations = std::make_shared<HostOperations>(std::move(operationParts));
    // A completed pairing ends its invite: no countdown, no seconds left.
    pairing->cancelInviteCountdown = [this, weak = std::weak_ptr(operations)] {
        if (auto ops = weak.lock()) ops->cancelInviteCountdown();
        state->setInviteRemainingSeconds(0);
    };

    lockObserver = std::make_unique<DBusScreenLockObserver>();
}

std::unique_ptr<HostProgram> HostProgram::launch(HostProgramOptions options,
                                                 std::shared_ptr<MainLoopExecutor> main,
                                                 HostPresenter& presenter) {
    auto parts = std::make_unique<Parts>();
    parts->options = std::move(options);
    parts->main = std::move(main);
    parts->presenter = &presenter;
    parts->say = parts->options.say ? parts->options.say : [](const std::string&) {};

    // One copy per user; test runs name their own instance.
    const char* instanceName = std::getenv("VANTORIX_SINGLE_INSTANCE_NAME");
    const std::string name = instanceName && *instanceName ? std::string(instanceName)
                                                           : SingleInstance::socketName(getuid());
    // Where the instance socket goes when another user holds the name: the user's private
    // runtime folder (without one such a launch gives way as to a copy of ours).
    fs::path privateFolder;
    try {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
            privateFolder =
                ApplicationFolders::privateTemporaryFolder(ApplicationFolders::productFolderName);
    } catch (const std::exception& error) {
        runtimeLog(std::string("no private folder for the instance socket: ") + error.what());
    }
    parts->instance = std::make_unique<SingleInstance>(name, privateFolder);
    const bool primary = parts->options.skipSingleInstance || parts->instance->tryBecomePrimary();
    if (!primary) {
        parts->instance->notifyPrimary();
        parts->say("VantorixHost already runs: asked it to come to the front");
        return nullptr;
    }
    parts->signals = std::make_unique<SignalWaiter>();

    const std::uint64_t limit = BoundUDPSocket::raiseOpenFileLimit(openFileLimit);
    KXSessionDiagnostics::shared().log("host app_start fd_soft_limit=" + std::to_string(limit));

    parts->build();
    return std::unique_ptr<HostProgram>(new HostProgram(std::move(parts)));
}

HostProgram::HostProgram(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

HostProgram::~HostProgram() {
    if (parts_->lockObserver) parts_->lockObserver->stop();
}

HostAppState& HostProgram::state() {
    return *parts_->state;
}
HostOperations& HostProgram::operations() {
    return *parts_->operations;
}
AppLanguageManager& HostProgram::languages() {
    return *parts_->languages;
}
SettingsStore& HostProgram::settings() {
    return *parts_->settings;
}
HostSessionEvents& HostProgram::events() {
    return *parts_->events;
}
HostPairingHandlers& HostProgram::pairing() {
    return *parts_->pairing;
}
HostPermissionRefresh& HostProgram::permissionRefresh() {
    return *parts_->refresh;
}
Timers& HostProgram::timers() {
    return *parts_->timers;
}
const std::shared_ptr<LocalPairedDeviceStore>& HostProgram::store() const {
    return parts_->store.store;
}
const fs::path& HostProgram::storeFile() const {
    return parts_->storeFile;
}
HostSignalingSession* HostProgram::session() {
    return parts_->session();
}

void HostProgram::start() {
    Parts& p = *parts_;
    p.lockObserver->start(p.events->screenLockHandler());
    p.instance->startListening([main = p.main, presenter = p.presenter](const std::string&) {
        main->post([presenter] { presenter->bringToFront(); });
    });
    p.signals->onQuit([this, main = p.main] { main->post([this] { quit(); }); });
    p.state->updateIdleSleepAssertion();
    spawnCatching(*p.main,
                  HostBootstrap::bootstrapHost({p.state.get(), p.store.store, p.refresh, p.loop,
                                                p.presenter, p.main.get(), p.timers.get()},
                                               p.options.loginLaunch),
                  "start-up");
}

Task<> HostProgram::shutDown() {
    auto operations = parts_->operations;
    auto refresh = parts_->refresh;
    auto loop = parts_->loop;
    co_await operations->endSessionsForQuit();
    refresh->stopPollTimer();
    co_await loop->stopForQuit();
}

bool HostProgram::quitting() const {
    return parts_->quitting;
}

void HostProgram::quit() {
    if (parts_->quitting) return;
    parts_->quitting = true;
    auto main = parts_->main;
    spawnCatching(
        *main,
        [](HostProgram* self, std::shared_ptr<MainLoopExecutor> main) -> Task<> {
            // The loop stops even when a step of the shut-down fails, or the program would
            // wait for ever.
            try {
                co_await self->shutDown();
            } catch (const std::exception& error) {
                runtimeLog(std::string("host: shut-down failed: ") + error.what());
            }
            main->stop();
            if (self->parts_->options.onStopped) self->parts_->options.onStopped();
        }(this, main),
        "quit");
}

}  // namespace kx
