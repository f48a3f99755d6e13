// Runs the viewer's QML component and page tests with the module loaded from its resources,
// texts looked up through our translator and the view-models over the test bench.
#include <QCoreApplication>
#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Viewer/ui/tests/ViewerUiTestBench.hpp"

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

class ViewerUiTestSetup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() {
        QCoreApplication::installTranslator(new kx::L10nTranslator(qApp));
    }
    void qmlEngineAvailable(QQmlEngine* engine) { kx::test::ViewerUiTestBench::install(engine); }
};

QUICK_TEST_MAIN_WITH_SETUP(viewer_ui, ViewerUiTestSetup)

#include "viewer_ui_quick_tests.moc"
