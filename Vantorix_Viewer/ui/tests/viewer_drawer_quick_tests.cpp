// Runs the session drawer's QML tests over a viewer core on fakes, with our translator. With
// "--x11" they run on a private Xvfb of their own with OpenGL (Mesa), where the handle face
// casts its shadow; otherwise on the platform the environment names (offscreen).

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>
#include <optional>
#include <vector>

#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Viewer/ui/ViewerUi.hpp"
#include "Vantorix_Viewer/ui/tests/DrawerBench.hpp"
#include "testsupport/PrivateXServer.hpp"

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
    std::vector<char*> args(argv, argv + argc);
    std::optional<kx::testing::PrivateXServer> xvfb;
    if (!kx::testing::startXServerWhenAsked(args, xvfb)) return 1;
    DrawerTestSetup setup;
    return quick_test_main_with_setup(static_cast<int>(args.size()), args.data(), "viewer_drawer",
                                      QUICK_DRAWER_TEST_DIR, &setup);
}

#include "viewer_drawer_quick_tests.moc"
