// VantorixViewer: the viewer program with its window. The viewer core runs on the Qt event loop
// with its Linux ports; the window shows the paired hosts, pairs new ones and starts sessions.
// One viewer per user: a second start asks the first to bring its window to the front and
// exits 0. Closing the window ends a session it shows, then the program.
//
//   VantorixViewer [--server URL] [--ca PEM] [--folder DIR] [--loopback-only]
//                  [--snapshot-dir DIR] [--media-log FILE]
//   VantorixViewer --help
//
// --folder DIR keeps the identity, the paired hosts and the settings in DIR (test runs);
// --snapshot-dir DIR grabs the window into DIR as PNG with a JSON of its named items on each
// change of what it shows (test runs); --media-log FILE measures each session as kx-viewer does
// (the controller's events as lines, the test scene's frame numbers in the decoded pictures, its
// tone in the sound played, the frames the canvas drew), prints a summary after its end and
// writes the media log for the figures into FILE (test runs).

#include <pthread.h>
#include <signal.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQmlEngine>
#include <QSurfaceFormat>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "KXMedia/WebRTC/WebRTCLog.hpp"
#include "KXSession/KXSessionDiagnostics.hpp"
#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/HostServerURL.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Host/ui/DisplayLossExit.hpp"
#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Host/ui/QtMainLoopBridge.hpp"
#include "Vantorix_Host/ui/QtOwnTexts.hpp"
#include "Vantorix_Host/ui/SceneGraphChoice.hpp"
#include "Vantorix_Host/ui/WindowSnapshots.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/program/ViewerProgram.hpp"
#include "Vantorix_Viewer/ui/QtSessionScreen.hpp"
#include "Vantorix_Viewer/ui/RemoteVideoSource.hpp"
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"
#include "runtime/MainLoopExecutor.hpp"
#include "tools/session/ViewerMeasurements.hpp"

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

namespace {

using namespace kx;

struct Options {
    ViewerProgramOptions program;
    std::optional<QString> snapshotDir;
    std::optional<std::filesystem::path> mediaLog;
};

constexpr const char* usageText =
    "usage: VantorixViewer [--server URL] [--ca PEM] [--folder DIR] [--loopback-only]\n"
    "                      [--snapshot-dir DIR] [--media-log FILE]\n"
    "  --server URL          the signaling server (ws:// or wss://); once given, it is kept\n"
    "  --ca PEM              certificates to trust for a wss:// server\n"
    "  --folder DIR          keep the identity, paired hosts and settings in DIR (test runs)\n"
    "  --loopback-only       keep the network probes on loopback (test runs)\n"
    "  --snapshot-dir DIR    grab the window into DIR on each change (test runs)\n"
    "  --media-log FILE      measure the sessions into FILE (test runs)\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// None for --help; throws UsageError naming the flag.
std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + flag + " needs a value");
            return argv[++i];
        };
        if (flag == "--help" || flag == "-h") return std::nullopt;
        if (flag == "--server") {
            std::string server = value();
            if (const auto refused = HostServerURL::refusal(server))
                throw UsageError("--server " + server + ": " + *refused);
            options.program.server = std::move(server);
        } else if (flag == "--ca") {
            options.program.caFile = value();
        } else if (flag == "--folder") {
            options.program.folder = std::filesystem::absolute(value());
        } else if (flag == "--loopback-only") {
            options.program.loopbackOnly = true;
        } else if (flag == "--snapshot-dir") {
            options.snapshotDir = QString::fromStdString(value());
        } else if (flag == "--media-log") {
            options.mediaLog = std::filesystem::absolute(value());
        } else {
            throw UsageError("unknown option " + flag);
        }
    }
    return options;
}

// One whole line per call, from any thread; control characters (a host's name may carry any)
// print escaped.
void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << KXSessionDiagnostics::escapeControlCharacters(line) << std::endl;
}

// --media-log: the sessions measured through the core's taps. The canvas's count and the core
// are known once the program is made; the taps go in before.
class Measuring {
  public:
    explicit Measuring(std::filesystem::path mediaLog)
        : sessions_({.say = say,
                     .mediaLog = std::move(mediaLog),
                     .canvas = [this] { return canvas(); },
                     .restartCanvas =
                         [this] {
                             if (const auto drawn = drawn_.load()) drawn->restart();
                         },
                     .offeredFile = [this]() -> std::optional<std::filesystem::path> {
                         if (!core_) return std::nullopt;
                         return core_->transfers().activeSecurityScopedFileURL();
                     }}) {}

    void install(ViewerProgramOptions& options) {
        options.frameTap = sessions_.frameTap();
        options.wrapAudioBackend = [this](std::shared_ptr<ViewerAudioBackend> inner) {
            return sessions_.listening(std::move(inner));
        };
        options.eventTap = [this](const ViewerSessionEvent& event) { sessions_.onEvent(event); };
    }

    // Main thread, before the event loop runs.
    void attach(ViewerProgram& viewer) {
        core_ = &viewer.core();
        auto* screen = qobject_cast<QtSessionScreen*>(viewer.window().model().session());
        if (auto* source =
                screen ? qobject_cast<RemoteVideoSource*>(screen->videoSource()) : nullptr)
            drawn_.store(source->drawnFrames());
        auto& state = core_->state();
        (void)state.observations().observe([this, &state](ViewerAppProperty property) {
            if (property == ViewerAppProperty::activeFileProgress)
                sessions_.onFileProgress(state.activeFileProgress());
            else if (property == ViewerAppProperty::sessionNoticeBanner)
                sessions_.onNotice(state.sessionNoticeBanner());
        });
    }

  private:
    program::WatchedSessions::CanvasCount canvas() const {
        const auto drawn = drawn_.load();
        if (!drawn) return {};
        return {drawn->frames(), drawn->firstAtNs()};
    }

    // The canvas's count, set on the main thread and read on the controller's.
    std::atomic<std::shared_ptr<DrawnFrames>> drawn_;
    ViewerCore* core_ = nullptr;  // main thread only
    program::WatchedSessions sessions_;
};

// SIGINT and SIGTERM end the program as a close of its window would: on their own thread,
// which hands the quit to the Qt loop.
class QuitSignals {
  public:
    explicit QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
        thread_ = std::thread([this] {
            sigset_t set = quitSet();
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0) continue;
                if (signal == SIGUSR2) return;
                quit_();
            }
        });
    }
    ~QuitSignals() {
        pthread_kill(thread_.native_handle(), SIGUSR2);
        thread_.join();
    }
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // Blocked in every thread from the start (Qt's threads inherit the mask).
    static void block() {
        sigset_t set = quitSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
    }

  private:
    static sigset_t quitSet() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGUSR2}) sigaddset(&set, signal);
        return set;
    }
    std::function<void()> quit_;
    std::thread thread_;
};

int run(int argc, char** argv, Options options) {
    // A lost display ends the program at once, its line in the diagnostics log.
    DisplayLossExit::install("VantorixViewer", [](const std::string& line) {
        KXSessionDiagnostics::shared().log(line);
    });
    QuitSignals::block();
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(4);
    QSurfaceFormat::setDefaultFormat(format);
    // The window is an X11 window (under Wayland through its X server).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    // The program ends after the core has stopped, not at the window's close.
    app.setQuitOnLastWindowClosed(false);
    // Without a GPU the window is drawn by Qt Quick's software renderer.
    if (const auto line = SceneGraphChoice::apply()) say(*line);

    // The bridge before anything posts to the core's executor.
    auto main = std::make_shared<MainLoopExecutor>();
    QtMainLoopBridge bridge(*main);

    std::unique_ptr<SettingsStore> settings;
    if (options.program.folder)
        settings = std::make_unique<FileSettingsStore>(*options.program.folder /
                                                       std::string(FileSettingsStore::fileName));
    else if (auto file = FileSettingsStore::defaultURL())
        settings = std::make_unique<FileSettingsStore>(*file);
    else
        settings = std::make_unique<InMemorySettingsStore>();
    AppLanguageManager languages(*settings, defaultTranslationsFolder());
    app.installTranslator(new L10nTranslator(&app));
    QtOwnTexts qtTexts(app, languages);

    // The WebRTC library's own lines go to the diagnostics log, not the terminal.
    setWebRTCLogSink([](std::string_view line) { KXSessionDiagnostics::shared().log(line); });
    QQmlEngine engine;
    options.program.say = say;
    // Made before the program, gone after it: the core's taps call into it to the end.
    std::unique_ptr<Measuring> measuring;
    if (options.mediaLog) {
        measuring = std::make_unique<Measuring>(*options.mediaLog);
        measuring->install(options.program);
    }
    auto made = ViewerProgram::create(options.program, engine, *main, *settings, languages);
    if (!made.program) {
        const bool asked = ViewerProgram::askHolderToComeForward();
        say(asked ? "VantorixViewer already runs: asked it to come to the front"
                  : "VantorixViewer already runs");
        return 0;
    }
    ViewerProgram& viewer = *made.program;
    viewer.sayChanges(say);
    if (measuring) measuring->attach(viewer);
    auto& state = viewer.core().state();
    // A refused stored address: said above, and in the home screen's notice until closed.
    if (const auto& notice = state.serverURLNotice()) state.setHomeNoticeBanner(*notice);

    std::unique_ptr<WindowSnapshots> snapshots;
    if (options.snapshotDir) {
        snapshots = std::make_unique<WindowSnapshots>(*options.snapshotDir);
        viewer.window().recordInto(*snapshots);
    }
    auto quit = [&](bool endAskedFor) {
        viewer.shutDown(endAskedFor, [] { QCoreApplication::quit(); });
    };
    QObject::connect(&viewer.window(), &ViewerProgramWindow::closed, &app,
                     [&](bool endingSession) { quit(endingSession); });
    QuitSignals quitSignals([&app, &quit] {
        QMetaObject::invokeMethod(
            &app, [&quit] { quit(false); }, Qt::QueuedConnection);
    });

    viewer.showOrFront();
    say("window: shown");
    app.exec();
    // What the shut-down left queued runs, then nothing more through the bridge.
    bridge.drain();
    bridge.shutdown();
    snapshots.reset();
    made.program.reset();
    main->runReady();
    setWebRTCLogSink({});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = parse(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "VantorixViewer: " << error.what() << "\n" << usageText;
        return 2;
    }
    if (!options) {
        std::cout << usageText;
        return 0;
    }
    try {
        return run(argc, argv, std::move(*options));
    } catch (const std::exception& error) {
        std::cerr << "VantorixViewer: " << error.what() << "\n";
        return 1;
    }
}
