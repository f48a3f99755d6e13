// Runs the viewer's QML component and page tests with the module loaded from its resources,
// texts looked up through our translator and the view-models over the test bench. With "--x11"
// they run on a private Xvfb of their own with OpenGL (Mesa), where the glass and the modal
// draw their blur and shadow; otherwise on the platform the environment names (offscreen).
#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>
#include <optional>
#include <vector>

#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Viewer/ui/tests/VideoTestBench.hpp"
#include "Vantorix_Viewer/ui/tests/ViewerUiTestBench.hpp"
#include "testsupport/PrivateXServer.hpp"

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

class ViewerUiTestSetup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() {
        QCoreApplication::installTranslator(new kx::L10nTranslator(qApp));
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        kx::test::ViewerUiTestBench::install(engine);
        engine->rootContext()->setContextProperty("videoBench",
                                                  new kx::test::VideoTestBench(engine));
    }
};

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::optional<kx::testing::PrivateXServer> xvfb;
    if (!kx::testing::startXServerWhenAsked(args, xvfb)) return 1;
    ViewerUiTestSetup setup;
    return quick_test_main_with_setup(static_cast<int>(args.size()), args.data(), "viewer_ui",
                                      QUICK_TEST_SOURCE_DIR, &setup);
}

#include "viewer_ui_quick_tests.moc"
