// Runs the QML component tests with the module loaded from its resources and texts looked up
// through our translator.
#include <QCoreApplication>
#include <QQmlEngine>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Host/ui/QrImageProvider.hpp"

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)

class HostUiTestSetup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() {
        QCoreApplication::installTranslator(new kx::L10nTranslator(qApp));
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath("qrc:/");
        engine->addImageProvider("qr", new kx::QrImageProvider);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(host_ui, HostUiTestSetup)

#include "host_ui_quick_tests.moc"
