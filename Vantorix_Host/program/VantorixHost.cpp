// VantorixHost: the host program with its windows. The host's core (HostProgram) runs on the
// Qt event loop: the main executor wakes the loop with one queued call that runs what is
// ready. At first start the owner walks the set-up wizard in the main window and pairs a
// viewer on its pair page; connection requests of confirm-each-time viewers are put to the
// owner in the approval window. A few lines on standard output say what the host does
// (signaling, pairing, approvals, sessions, the first window, the viewer's clipboard texts and
// each step of a file it sends, which lands in ~/VantorixTestTransfer with no question asked).
//
//   VantorixHost [--server URL] [--ca PEM] [--loopback-only] [--login-launch]
//                [--media-log FILE] [--snapshot-dir DIR] [--open-viewer]
//   VantorixHost --install-audio-driver
//   VantorixHost --help
//
// --snapshot-dir DIR (test runs) grabs every shown window into DIR as PNG with a JSON of its
// named items on each change of what it shows, and skips the single-instance check, like the
// diagnostic flags "--debug-menubar-status", "--capture-ui-snapshots" and
// "--capture-16-4-snapshots". --open-viewer opens the window for controlling another computer
// at start (the viewer's window, which VantorixViewer shows too). --media-log FILE writes a
// line "frame GRAB HANDED PUSHED" per captured frame to FILE, as VantorixHostHeadless does.

#include <pthread.h>
#include <signal.h>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSurfaceFormat>

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "KXSession/KXSessionDiagnostics.hpp"
#include "Vantorix_Host/AudioDriverInstallation.hpp"
#include "Vantorix_Host/HostAppState.hpp"
#include "Vantorix_Host/HostLocation.hpp"
#include "Vantorix_Host/HostOperations.hpp"
#include "Vantorix_Host/HostPairingHandlers.hpp"
#include "Vantorix_Host/HostPermissionRefresh.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/program/HostCommandLine.hpp"
#include "Vantorix_Host/program/HostProgram.hpp"
#include "Vantorix_Host/program/InstallAudioDriver.hpp"
#include "Vantorix_Host/ui/DisplayLossExit.hpp"
#include "Vantorix_Host/ui/HostPagesModel.hpp"
#include "Vantorix_Host/ui/HostTray.hpp"
#include "Vantorix_Host/ui/HostWindowSnapshots.hpp"
#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Host/ui/MainWindowDrafts.hpp"
#include "Vantorix_Host/ui/QrImageProvider.hpp"
#include "Vantorix_Host/ui/QtAppLanguage.hpp"
#include "Vantorix_Host/ui/QtHostState.hpp"
#include "Vantorix_Host/ui/QtMainLoopBridge.hpp"
#include "Vantorix_Host/ui/QtOwnTexts.hpp"
#include "Vantorix_Host/ui/QtPresenter.hpp"
#include "Vantorix_Host/ui/QtSaveLocationPicker.hpp"
#include "Vantorix_Host/ui/SceneGraphChoice.hpp"
#include "Vantorix_Host/ui/TrayPopoverModel.hpp"
#include "runtime/MainLoopExecutor.hpp"
#if KX_EMBEDDED_VIEWER
#include "Vantorix_Viewer/program/EmbeddedViewer.hpp"
#endif

namespace {

using namespace kx;

struct Options {
    HostProgramOptions program;
    std::optional<QString> snapshotDir;
    bool openViewer = false;
};

// This program's own flags, one row each.
HostCommandLine commandLine(Options& options) {
    return {
        "VantorixHost",
        {
            {"--snapshot-dir", "DIR", "grab every shown window into DIR on each change (test runs)",
             [&options](const std::string& dir) {
                 options.snapshotDir = QString::fromStdString(dir);
                 options.program.skipSingleInstance = true;
             }},
            {"--open-viewer", "", "open the window for controlling another computer at start",
             [&options](const std::string&) { options.openViewer = true; }},
        }};
}

std::mutex sayMutex;

void say(const std::string& line) {
    // A viewer's name or file name never prints raw: control characters are escaped, so each
    // line stays one line and none can be forged.
    const std::string printable = KXSessionDiagnostics::escapeControlCharacters(line);
    std::lock_guard lock(sayMutex);
    std::cout << printable << std::endl;
}

// The windows' calls into the host's operations.
class ProgramActions final : public HostWindowActions {
  public:
    ProgramActions(HostProgram& program, Executor& main) : program_(program), main_(main) {}
    ~ProgramActions() override { delete installer_; }
    ProgramActions(const ProgramActions&) = delete;
    ProgramActions& operator=(const ProgramActions&) = delete;
    Task<> generatePairingCode() override { return program_.operations().generatePairingCode(); }
    Task<> cancelPairingInvite() override { return program_.operations().cancelPairingInvite(); }
    Task<> approvePendingPairing() override { return program_.pairing().approvePendingPairing(); }
    void resolvePendingApproval(bool allow) override {
        program_.operations().resolvePendingApproval(allow);
    }
    Task<> togglePaused() override { return program_.operations().togglePaused(); }
    Task<> refreshPermissions() override {
        return program_.permissionRefresh().refreshPermissions();
    }
    Task<> requestScreenRecordingPermission() override {
        return program_.operations().requestScreenRecordingPermission();
    }
    Task<> requestAccessibilityPermission() override {
        return program_.operations().requestAccessibilityPermission();
    }
    // The installation runs in a process of its own (this program with the installation flag:
    // only our own packaged files, no privileges); its last line is the outcome.
    void installAudioDriver() override {
        if (installer_) return;
        auto& state = program_.state();
        state.setDriverOperationMessage(L10n::localized(AudioDriverTexts::starting));
        installer_ = new QProcess;
        QObject::connect(installer_, &QProcess::finished, installer_,
                         [this](int, QProcess::ExitStatus) { finishInstallation(); });
        QObject::connect(installer_, &QProcess::errorOccurred, installer_,
                         [this](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart) finishInstallation();
                         });
        // Its texts in the interface language.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LANGUAGE", QString::fromStdString(L10n::activeLocaleId()));
        installer_->setProcessEnvironment(environment);
        installer_->start(QCoreApplication::applicationFilePath(),
                          {QString::fromUtf8(installAudioDriverFlag)});
    }
    void revealProgram() override { program_.operations().revealProgram(); }
    bool runningFromTemporaryMount() const override {
        const auto environment = HostLocation::processEnvironment();
        return HostLocation::isRunningFromTemporaryMount(HostLocation::programPath(environment),
                                                         environment);
    }
    Task<> stopSessionNow() override { return program_.operations().stopSessionNow(); }
    Task<> saveViewerEdits(PairedViewerRecord record, AccessLevel access,
                           bool confirmEachTime) override {
        return program_.operations().saveViewerEdits(std::move(record), access, confirmEachTime);
    }
    Task<> removeViewer(std::string viewerId) override {
        return program_.operations().removeViewer(std::move(viewerId));
    }

  private:
    void finishInstallation() {
        const QString output = QString::fromUtf8(installer_->readAllStandardOutput()).trimmed();
        const QString last = output.section('\n', -1).trimmed();
        installer_->deleteLater();
        installer_ = nullptr;
        program_.state().setDriverOperationMessage(
            last.isEmpty() ? L10n::localized(AudioDriverTexts::couldNotStart) : last.toStdString());
        spawnCatching(main_, program_.permissionRefresh().refreshPermissions(), "driver check");
    }

    HostProgram& program_;
    Executor& main_;
    QProcess* installer_ = nullptr;
};

// What the host does, as lines: signaling, pairing, approvals, sessions.
void sayStateChanges(HostAppState& state) {
    auto shownSession = std::make_shared<std::string>();
    state.observations().observe([&state, shownSession](HostAppProperty property) {
        switch (property) {
            case HostAppProperty::signalingConnected:
                say(std::string("signaling: ") +
                    (state.signalingConnected() ? "connected" : "disconnected"));
                break;
            case HostAppProperty::pendingPairing:
                if (state.pendingPairing())
                    say("pairing: " + state.pendingPairing()->viewerName +
                        " asks to pair; safety number " + state.pendingPairing()->sasCode);
                break;
            case HostAppProperty::pairingSuccessBanner:
                if (state.pairingSuccessBanner()) say("pairing: " + *state.pairingSuccessBanner());
                break;
            case HostAppProperty::pendingApproval:
                if (state.pendingApproval())
                    say("approval: " + state.pendingApproval()->viewerName + " asks to connect");
                break;
            case HostAppProperty::activeSession: {
                const auto& active = state.activeSession();
                const std::string id = active ? active->sessionId : "";
                if (id == *shownSession) break;
                if (!shownSession->empty()) say("session: ended");
                if (active) say("session: started with " + active->viewerName);
                *shownSession = id;
                break;
            }
            default:
                break;
        }
    });
}

int run(int argc, char** argv, const Options& options) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    // A lost display ends the program at once, its line in the diagnostics log.
    DisplayLossExit::install(
        "VantorixHost", [](const std::string& line) { KXSessionDiagnostics::shared().log(line); });
    // The host's quit signals go to its own waiting thread only: blocked before Qt starts
    // threads of its own, which inherit the mask.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    for (int signal : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&quitSignals, signal);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    // Multisampled windows: the drawn shapes (symbols, artwork) get smooth edges on OpenGL.
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(4);
    QSurfaceFormat::setDefaultFormat(format);
    // The windows are X11 windows (under Wayland through its X server).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // The host lives on without windows (in the tray, later) until it is told to quit.
    app.setQuitOnLastWindowClosed(false);
    // Without a GPU the windows are drawn by Qt Quick's software renderer.
    if (const auto line = SceneGraphChoice::apply()) say(*line);
    app.installTranslator(new L10nTranslator(&app));

    auto main = std::make_shared<MainLoopExecutor>();
    QtMainLoopBridge bridge(*main);

    QtPresenter presenter;
#if KX_EMBEDDED_VIEWER
    // Made before the program, whose quit ends it; it makes its core on the first opening.
    std::unique_ptr<EmbeddedViewer> viewer;
#endif
    HostProgramOptions programOptions = options.program;
    programOptions.say = say;
#if KX_EMBEDDED_VIEWER
    // A session of the viewer's ends before the loop does.
    programOptions.onStopped = [&app, &viewer] {
        if (viewer)
            viewer->shutDown([&app] { app.quit(); });
        else
            app.quit();
    };
#else
    programOptions.onStopped = [&app] { app.quit(); };
#endif
    QtSaveLocationPicker savePicker;
    programOptions.savePicker = &savePicker;
    auto program = HostProgram::launch(std::move(programOptions), main, presenter);
    if (!program) return 0;
    QtOwnTexts qtTexts(app, program->languages());
#if KX_EMBEDDED_VIEWER
    // The viewer observes the host's state: it goes first, also when the run ends by a throw.
    struct ViewerFirst {
        std::unique_ptr<EmbeddedViewer>& viewer;
        ~ViewerFirst() { viewer.reset(); }
    } viewerFirst{viewer};
#endif

    ProgramActions actions(*program, *main);
    QQmlEngine engine;
    engine.addImportPath("qrc:/");
    engine.addImageProvider("qr", new QrImageProvider);
    QtHostState host(program->state(), actions, *main);
    host.setTimers(program->timers());
    MainWindowDrafts drafts(program->state(), host);
    QtAppLanguage language(program->languages(), [&] {
        engine.retranslate();
        host.retranslate();
    });
    presenter.attach(engine, program->state(), host, drafts, language);
    HostPagesModel pages(program->state(), program->languages(),
                         {[&](bool on) { program->operations().setLaunchAtLogin(on); },
                          [&] { presenter.closeWindow(); }});
    presenter.setPages(&pages);
    HostOperations& operations = program->operations();
    TrayPopoverModel popover(
        program->state(), program->languages(), *main,
        {[&] { return operations.togglePaused(); }, [&] { return operations.pauseAccepting(); },
         [&] { return operations.stopSessionNow(); },
         [&] { return operations.exportDiagnostics(); },
         [&] { return operations.endSessionsForQuit(); },
         [&](HostWindowPage page, bool wizard) { presenter.openMainWindow(page, wizard); },
         [&] { presenter.openControllerWindow(); }, [&] { program->quit(); }});
    presenter.setMenu(&popover);
#if KX_EMBEDDED_VIEWER
    EmbeddedViewer::Parts viewerParts;
    viewerParts.options.server = options.program.server;
    viewerParts.options.caFile = options.program.caFile;
    viewerParts.options.loopbackOnly = options.program.loopbackOnly;
    viewerParts.options.say = [](const std::string& line) { say("viewer " + line); };
    viewerParts.engine = &engine;
    viewerParts.main = main.get();
    viewerParts.settings = &program->settings();
    viewerParts.languages = &program->languages();
    viewerParts.host = &program->state();
    viewerParts.openMainWindow = [&](HostWindowPage page, bool wizard) {
        presenter.openMainWindow(page, wizard);
    };
    viewerParts.say = say;
    viewer = std::make_unique<EmbeddedViewer>(std::move(viewerParts));
    presenter.setControllerWindow({[&] { viewer->open(); }, [&] { return viewer->window(); }});
    popover.setControllerRowShown(true);
#endif
    HostTray tray(program->state(), popover, language, engine, presenter);
    std::unique_ptr<HostWindowSnapshots> snapshots;
    if (options.snapshotDir)
        snapshots = std::make_unique<HostWindowSnapshots>(*options.snapshotDir, host, presenter);
#if KX_EMBEDDED_VIEWER
    if (snapshots) viewer->recordInto(snapshots->snapshots());
#endif
    bool firstShown = false;
    QObject::connect(&presenter, &QtPresenter::windowCreated,
                     [&](QQuickWindow* window, const QString& name) {
                         QObject::connect(
                             window, &QQuickWindow::frameSwapped, &app,
                             [&, name] {
                                 if (firstShown) return;
                                 firstShown = true;
                                 say("window: " + name.toStdString() + " shown " +
                                     std::to_string(sinceStart.elapsed()) + " ms after the start");
                             },
                             Qt::SingleShotConnection);
                     });
    sayStateChanges(program->state());

    program->start();
    if (options.openViewer) presenter.openControllerWindow();
    app.exec();
    // However the loop ended, the host shuts down and what is left to run runs.
    program->quit();
    main->run();
#if KX_EMBEDDED_VIEWER
    // However the loop ended, the viewer's core has stopped before it goes.
    if (viewer) {
        bool stopped = false;
        viewer->shutDown([&stopped] { stopped = true; });
        QElapsedTimer waited;
        waited.start();
        while (!stopped && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
#endif
    bridge.drain();
    bridge.shutdown();
#if KX_EMBEDDED_VIEWER
    viewer.reset();
#endif
    presenter.destroyWindows();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    return kx::hostProgramMain(commandLine(options), argc, argv, options.program,
                               [&] { return run(argc, argv, options); });
}
