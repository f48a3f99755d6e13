// Writes PNG files of the session drawer's pieces over a core on fakes into the folder given as
// the only argument, for a person to look at: the handle faces and every panel in a drawer-
// sized frame, in named states.

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <functional>
#include <vector>

#include "Vantorix_Viewer/ui/ViewerUi.hpp"
#include "Vantorix_Viewer/ui/tests/DrawerBench.hpp"
#include "Vantorix_Viewer/ui/tests/ShotProgram.hpp"

// Loads one QML scene and walks it through a fixed list of shots, each made of a file name and a
// step that changes the bench or the scene. After a step the scene gets time to settle, then the
// view is grabbed and saved. The steps share one bench and one screen object and run in list
// order, so what a step sets stays until a later step changes it.
Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

namespace {

// The "1" that the shots pass beside this list is the id of the second entry, the primary display,
// so a position in the list can't stand in for the id.
QVariantList twoDisplays() {
    return {QVariantMap{{"id", "7"}, {"width", 1920}, {"height", 1080}, {"primary", false}},
            QVariantMap{{"id", "1"}, {"width", 3024}, {"height", 1964}, {"primary", true}}};
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QGuiApplication is constructed, so the preference has to
    // come first.
    kx::test::preferOffscreenPlatform();
    QGuiApplication app(argc, argv);
    int status = 0;
    const auto target = kx::test::shotFolder(argc, argv, "kx_viewer_drawer_shots", status);
    if (!target) return status;
    const QDir& folder = *target;

    // Declared before the view so that it is destroyed after it: the scene holds the app object it
    // got from the bench.
    kx::test::DrawerBench bench;
    QQuickView view;
    kx::ViewerUi::install(view.engine());
    // Initial properties are applied while the root object is created, so they must be set before
    // setSource; "app" is then in place when the first bindings run.
    view.setInitialProperties({{"app", QVariant::fromValue(bench.app())}});
    view.setSource(QUrl::fromLocalFile(KX_DRAWER_SHOT_QML));
    if (view.status() != QQuickView::Ready) {
        for (const auto& error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    view.show();
    QObject* screen = view.rootObject()->property("screen").value<QObject*>();
    auto panel = [screen](const char* name) { screen->setProperty("activePanel", name); };

    struct Shot {
        const char* name;
        std::function<void()> prepare;
    };
    // Moving or removing a shot can change the ones after it. For example, "input-view-access"
    // only changes the grants and shows the panel that "input" opened, and "files-progress" relies
    // on "files" in the same way.
    const std::vector<Shot> shots = {
        {"home", [&] { bench.setStats(30, 0); }},
        {"home-microphone-on-fair",
         [&] {
             bench.setStats(90, 0);
             bench.setMicEnabled(true);
         }},
        {"home-view-access-poor",
         [&] {
             bench.reset();
             bench.setStats(200, 0);
             bench.setGrants(false, true, false, true);
             bench.setActiveHostName("一个名字很长很长很长很长很长很长很长的 Linux 工作站");
         }},
        {"display",
         [&] {
             bench.reset();
             bench.setHostState(twoDisplays(), "1", "installed");
             bench.setZoomAndPan(1.999, 0, 0);
             panel("display");
         }},
        {"input", [&] { panel("input"); }},
        {"input-view-access", [&] { bench.setGrants(false, true, true, true); }},
        {"audio",
         [&] {
             bench.reset();
             panel("audio");
         }},
        {"audio-playback-off-driver-missing",
         [&] {
             bench.setHostState(twoDisplays(), "1", "missing");
             screen->setProperty("activePanel", "audio");
             // The drawer is held only as a QObject here, so its method is called by name; the
             // name and the bool argument must match what the drawer declares.
             QMetaObject::invokeMethod(bench.app()->property("drawer").value<QObject*>(),
                                       "setPlayback", Q_ARG(bool, false));
         }},
        {"clipboard",
         [&] {
             bench.reset();
             screen->setProperty("manualClipboardDraft", "会议纪要：\n下午三点开始");
             panel("clipboard");
         }},
        {"files", [&] { panel("files"); }},
        {"files-progress",
         [&] { bench.setFileProgress("季度报告-最终版-第三次修改-真的最终版本.pdf", 42, 100); }},
        {"details",
         [&] {
             bench.setStats(70, 0);
             panel("details");
         }},
        {"keyboard",
         [&] {
             screen->setProperty("keyboardTextDraft", "第一行\nsecond line");
             panel("keyboard");
         }},
    };
    int written = 0;
    for (const auto& shot : shots) {
        shot.prepare();
        kx::test::settle(300);
        const QImage image = view.grabWindow();
        const QString file = folder.filePath(QString(shot.name) + ".png");
        // The first picture that can't be grabbed or saved ends the run with 1; files written
        // before it stay in the folder.
        if (image.isNull() || !image.save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return 1;
        }
        ++written;
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(folder.absolutePath()));
    return 0;
}
