// Writes PNG files of the viewer window over a core on fakes into the folder given as the only
// argument, for a person to look at: the home screen, the empty state, every dialog, the add-
// device steps, the session layer, the lock overlay and the mirrored home screen.

// Before any Qt header: the fakes have a member named like Qt's "emit" keyword.
#include "Vantorix_Viewer/ui/tests/ViewerCoreOnFakes.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "KXMedia/I420Planes.hpp"
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"
#include "Vantorix_Viewer/ui/ViewerUi.hpp"
#include "Vantorix_Viewer/ui/tests/ShotProgram.hpp"

// Builds the real window and its model over a fake core, then drives both through a chain of
// steps, saving a picture after each. Steps change the core's state directly, call the model, or
// set properties on its session object; the window shows what follows from that. The chain goes
// from the home screen through the dialogs and a session to the lock and an empty list. Steps
// build on each other, so their order matters.
Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

namespace {

using namespace kx;

// Waits the given time while running the fake executor's ready work about every 5 ms, since
// nothing else in this program runs it once the window is up. At 400 ms that makes up to about 80
// rounds, so work that queues more work gets its turn before the grab.
void settle(test::ViewerCoreOnFakes& run, int ms) {
    QEventLoop loop;
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { run.executor.runReady(); });
    pump.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Both hosts heard of: the first online with control, the second paused.
void presence(ViewerAppState& state) {
    // This is a copy; the state sees the changes only when the list is handed back below.
    auto hosts = state.pairedHosts();
    for (auto& host : hosts) {
        // A host with any other id counts as paused. Permissions and access are the same for both,
        // so the status alone tells them apart.
        const bool study = host.deviceId == "mac-1";
        host.lastKnownStatus = study ? PresenceStateStatus::online : PresenceStateStatus::paused;
        host.lastKnownPermissions.screen = true;
        host.lastKnownPermissions.input = true;
        host.access = AccessLevel::control;
    }
    state.setPairedHosts(hosts);
    state.setSignalingConnected(true);
    state.setSelectedHostId("mac-1");
}

// A picture for the session screen: bands of colour down a 320 × 180 frame, delivered from
// another thread as the engine delivers.
void showPicture(ViewerCore& core) {
    // Without planes there is no frame to deliver, and the session shot is simply taken without
    // this picture.
    auto planes = I420Planes::create(320, 180);
    if (!planes) return;
    // Brightness rises by one per row, from 60 at the top to 239 at row 179, which stays within a
    // byte. Rows are found by the stride, as it may be larger than the 320 visible pixels.
    for (int y = 0; y < 180; ++y)
        std::fill_n(planes->mutableY() + static_cast<std::ptrdiff_t>(y) * planes->strideY(), 320,
                    static_cast<std::uint8_t>(60 + y));
    // I420 stores colour at half the size in both directions, hence 90 rows of 160. U falls from
    // 170 to 126 and V rises from 100 to 189, so the tint shifts down the frame.
    for (int y = 0; y < 90; ++y) {
        const auto row = static_cast<std::ptrdiff_t>(y) * planes->strideU();
        std::fill_n(planes->mutableU() + row, 160, static_cast<std::uint8_t>(170 - y / 2));
        std::fill_n(planes->mutableV() + row, 160, static_cast<std::uint8_t>(100 + y));
    }
    // The planes are moved into the frame, so all writing to them has to be finished by now.
    RemoteVideoFrame frame{320, 180, 1, VideoRotation::rotation0, std::move(planes)};
    auto proxy = core.media().videoProxy();
    // The thread holds its own copies of the proxy and the frame. Joining it means renderFrame has
    // returned before the next step goes on.
    std::thread engine([proxy, frame] { proxy->renderFrame(frame); });
    engine.join();
}

}  // namespace

int main(int argc, char** argv) {
    test::preferOffscreenPlatform();
    QGuiApplication app(argc, argv);
    int status = 0;
    const auto target = test::shotFolder(argc, argv, "kx_viewer_window_shots", status);
    if (!target) return status;
    const QDir& folder = *target;

    // The model refers to this core and its executor, so it is declared first and destroyed last.
    test::ViewerCoreOnFakes run;
    auto& state = run.core->state();
    // Filled in before the model is created, so the model starts out with both hosts and a
    // selection.
    presence(state);
    ViewerAppModel model(*run.core, run.executor);
    QQmlEngine engine;
    ViewerUi::install(&engine);
    QQmlComponent component(&engine);
    component.setData("import Vantorix.Viewer.UI\nViewerWindow {}\n",
                      QUrl("file:///viewer-window.qml"));
    while (component.isLoading()) QCoreApplication::processEvents();
    if (!component.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // The model is passed in at creation, so bindings that use it find it on their first
    // evaluation.
    QObject* object =
        component.createWithInitialProperties({{"model", QVariant::fromValue(&model)}});
    // The cast gives null both when creation failed and when the root object isn't a window, so
    // one check covers the two.
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        for (const auto& error : component.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    window->show();
    QObject* session = model.session();

    struct Shot {
        const char* name;
        std::function<void()> prepare;
    };
    // Several steps only add to the state left by the one before: "lock" hides the session while
    // the lock set by "lock-over-session" is still on, and "session-drawer-audio" just switches
    // the panel of the live session.
    const std::vector<Shot> shots = {
        {"home", [] {}},
        {"device-options", [&] { model.openModal("deviceOptions"); }},
        {"rename", [&] { model.beginRename(); }},
        {"remove", [&] { model.openModal("removeDevice"); }},
        {"access", [&] { model.openModal("accessPermission"); }},
        {"quick-unlock", [&] { model.openModal("quickUnlock"); }},
        {"offline-help",
         [&] {
             // The paused host is selected before the help dialog opens; the next shot goes back
             // to the online one.
             model.selectHost("mac-2");
             model.openModal("offlineHelp");
         }},
        {"pre-departure-running",
         [&] {
             model.selectHost("mac-1");
             model.openModal("preDepartureTest");
             state.setIsRunningPreDepartureTest(true);
         }},
        {"pre-departure-report",
         [&] {
             // Ends the running state left by the previous shot before the report arrives, so the
             // two don't overlap in the picture.
             state.setIsRunningPreDepartureTest(false);
             state.setPreDepartureReport(PreDepartureTestReport{.hostName = "书房",
                                                                .succeeded = true,
                                                                .firstFrameMs = 300,
                                                                .inputReadyMs = 500,
                                                                .isLocalNetworkWarning = true});
         }},
        {"add-device", [&] { model.beginAddDevice(); }},
        {"add-device-verification",
         [&] {
             PendingViewerPairingConfirmation pending;
             pending.hostName = "阁楼的电脑";
             pending.sasCode = "4821";
             state.setPendingPairing(pending);
         }},
        {"add-device-success",
         [&] {
             // The pending confirmation is cleared first, so that only the finished pairing is
             // left to show.
             state.setPendingPairing(std::nullopt);
             state.setRecentlyPairedHost(test::hostRecord("mac-3", "阁楼的电脑", 3));
         }},
        {"notice",
         [&] {
             model.closeModal();
             state.setHomeNoticeBanner("网络已切换，正在重新连接…");
         }},
        {"session",
         [&] {
             state.setHomeNoticeBanner(std::nullopt);
             // No session has been started at this point: the flag and the phase alone bring up
             // the connecting screen. The fake session starts with the next shot.
             state.setIsShowingSession(true);
             state.setSessionPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::connecting));
         }},
        {"session-live",
         [&] {
             // The new size stays for the shots that follow.
             window->resize(1080, 700);
             run.startSession(true);
             showPicture(*run.core);
             ControlHostState host;
             host.screenLocked = true;
             state.setHostState(host);
             state.setIsMicEnabled(true);
             state.setSessionNoticeBanner("已切换到中继线路");
             state.setQuickUnlockErrorMessage("快捷解锁失败：密码不正确");
             state.setQuickUnlockNeedsPasswordUpdate(true);
         }},
        {"session-drawer", [&] { session->setProperty("activePanel", "home"); }},
        {"session-drawer-audio", [&] { session->setProperty("activePanel", "audio"); }},
        {"session-disconnect",
         [&] {
             session->setProperty("activePanel", "");
             session->setProperty("activeModal", "disconnect");
         }},
        {"session-enable-mic", [&] { session->setProperty("activeModal", "enableMic"); }},
        {"session-quick-unlock", [&] { session->setProperty("activeModal", "quickUnlock"); }},
        {"session-quick-unlock-saved",
         [&] {
             session->setProperty("activeModal", "");
             // Saved while the dialog is closed, so that it opens again with the id already in the
             // state. The id is read through activeHost(), so this shot has to come while a host
             // is active.
             state.setSavedUnlockHostIds({state.activeHost()->deviceId});
             session->setProperty("activeModal", "quickUnlock");
         }},
        {"session-reconnecting",
         [&] {
             session->setProperty("activeModal", "");
             state.setIsAutoReconnecting(true);
             state.setSessionPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::reconnecting));
         }},
        {"session-failed",
         [&] {
             // Stops the automatic reconnecting of the previous shot, so that the error text isn't
             // shown beside it.
             state.setIsAutoReconnecting(false);
             state.setSessionErrorText("无法建立连接：网络不可达");
         }},
        {"session-busy", [&] { state.setIsHostBusyConflict(true); }},
        {"lock-over-session", [&] { state.setIsAppLocked(true); }},
        {"lock", [&] { state.setIsShowingSession(false); }},
        {"empty",
         [&] {
             // The lock is still on from the two shots before and would cover the empty home
             // screen.
             state.setIsAppLocked(false);
             state.setPairedHosts({});
             state.setSelectedHostId(std::nullopt);
         }},
    };
    int written = 0;
    for (const auto& shot : shots) {
        shot.prepare();
        // Uses the settle above with the core, as a state change may leave work on the fake
        // executor.
        settle(run, 400);
        const QImage image = window->grabWindow();
        const QString file = folder.filePath(QString(shot.name) + ".png");
        if (image.isNull() || !image.save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return 1;
        }
        ++written;
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(folder.absolutePath()));
    // The component's caller owns the object it created. It is deleted here while the engine and
    // the model it is bound to still exist.
    delete object;
    return 0;
}
