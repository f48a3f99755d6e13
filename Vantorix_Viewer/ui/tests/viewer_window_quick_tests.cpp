// Runs the viewer window's QML tests over a viewer core on fakes, with our translator, on the
// platform the environment names (offscreen by default).

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Viewer/ui/ViewerUi.hpp"
#include "Vantorix_Viewer/ui/tests/ViewerWindowBench.hpp"

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

class ViewerWindowTestSetup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() {
        QCoreApplication::installTranslator(new kx::L10nTranslator(qApp));
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        kx::ViewerUi::install(engine);
        auto* bench = new kx::test::ViewerWindowBench;
        bench->setParent(engine);
        engine->rootContext()->setContextProperty("bench", bench);
    }
};

int main(int argc, char** argv) {
    ViewerWindowTestSetup setup;
    return quick_test_main_with_setup(argc, argv, "viewer_window", QUICK_WINDOW_TEST_DIR, &setup);
}

#include "viewer_window_quick_tests.moc"
