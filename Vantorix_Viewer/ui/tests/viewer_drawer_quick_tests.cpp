// Runs the session drawer's QML tests over a viewer core on fakes, with our translator, on the
// platform the environment names (offscreen by default).

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Viewer/ui/ViewerUi.hpp"
#include "Vantorix_Viewer/ui/tests/DrawerBench.hpp"

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

class DrawerTestSetup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() {
        QCoreApplication::installTranslator(new kx::L10nTranslator(qApp));
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        kx::ViewerUi::install(engine);
        auto* bench = new kx::test::DrawerBench;
        bench->setParent(engine);
        engine->rootContext()->setContextProperty("bench", bench);
    }
};

int main(int argc, char** argv) {
    DrawerTestSetup setup;
    return quick_test_main_with_setup(argc, argv, "viewer_drawer", QUICK_DRAWER_TEST_DIR, &setup);
}

#include "viewer_drawer_quick_tests.moc"
