// Writes a PNG file of every viewer component and settings page in its named states into the
// folder given as the only argument, for a person to look at.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

#include "Vantorix_Viewer/ui/tests/ShotProgram.hpp"
#include "Vantorix_Viewer/ui/tests/ViewerUiTestBench.hpp"

// Lets the QML scene decide what is photographed: its root object lists the shot names, switches
// to one when show is called and reports the size wanted for it. The C++ side only follows that
// list, resizing the view, waiting, grabbing and saving under the shot's name. A new shot
// therefore needs a change in the QML alone.
Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

namespace {}  // namespace

int main(int argc, char** argv) {
    kx::test::preferOffscreenPlatform();
    QGuiApplication app(argc, argv);
    int status = 0;
    const auto target = kx::test::shotFolder(argc, argv, "kx_viewer_ui_screenshots", status);
    if (!target) return status;
    const QDir& folder = *target;
    QQuickView view;
    kx::test::ViewerUiTestBench::install(view.engine());
    // The root item follows the view's size, so the resize before each grab lays the scene out
    // anew.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl::fromLocalFile(KX_SCREENSHOT_QML));
    if (view.status() != QQuickView::Ready || !view.rootObject()) {
        for (const auto& error : view.errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        return 1;
    }
    QQuickItem* root = view.rootObject();
    const QStringList shots = root->property("shots").toStringList();
    int written = 0;
    for (const QString& shot : shots) {
        // An untyped parameter of a QML function is a QVariant to the meta-object system, so the
        // name goes in as one.
        QMetaObject::invokeMethod(root, "show", Q_ARG(QVariant, shot));
        // Read after show, so that the size can depend on the shot just chosen.
        const QSize size = root->property("shotSize").toSize();
        view.resize(size);
        view.show();
        kx::test::settle(450);
        const QImage image = view.grabWindow();
        const QString file = folder.filePath(shot + ".png");
        if (image.isNull() || !image.save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            return 1;
        }
        ++written;
    }
    std::printf("%d screenshots in %s\n", written, qPrintable(folder.absolutePath()));
    return 0;
}
