/*
 * Builds settings models and a language object over shared fakes for QML. The state, languages and
 * diagnostics log are made once in the constructor, and the models borrow them by raw pointer.
 * Jobs on the main executor are forwarded to the Qt loop, so they run only while that loop turns.
 */
#include "Vantorix_Viewer/ui/tests/ViewerUiTestBench.hpp"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlContext>

#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Viewer/ui/ViewerUi.hpp"

namespace kx::test {

ViewerUiTestBench::ViewerUiTestBench(QQmlEngine* engine) : QObject(engine), engine_(engine) {
    std::weak_ptr<MainLoopExecutor> weak = main_;
    // The executor stores this callback, so a shared pointer in it would keep the executor alive
    // for ever. A queued call that arrives after the bench is gone finds nothing to lock and does
    // nothing.
    main_->setWakeup([weak] {
        QMetaObject::invokeMethod(
            qApp,
            [weak] {
                if (auto main = weak.lock()) main->runReady();
            },
            Qt::QueuedConnection);
    });
    state_ = std::make_unique<ViewerAppState>(settings_, "wss://default.test/v1/ws");
    languages_ = std::make_unique<AppLanguageManager>(
        settings_, KX_TRANSLATIONS_SOURCE_DIR, [] { return std::vector<std::string>{"zh-Hans"}; });
    diagnostics_ = std::make_unique<KXSessionDiagnostics>(
        std::filesystem::path(folder_.filePath("logs").toStdString()), 4096);
    language_ = new QtAppLanguage(
        *languages_,
        [engine = QPointer<QQmlEngine>(engine_)] {
            if (engine) engine->retranslate();
        },
        this);
}

// Left to the QObject base, the children would be deleted only after the members they point to.
ViewerUiTestBench::~ViewerUiTestBench() {
    // The models and the language object watch the state and the languages: they go first.
    qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly));
    L10n::setActiveBundle(nullptr, "zh-Hans");
}

void ViewerUiTestBench::install(QQmlEngine* engine) {
    ViewerUi::install(engine);
    engine->rootContext()->setContextProperty("bench", new ViewerUiTestBench(engine));
}

// An unknown `initial` opens the main view. The model is a child of the bench and lives until the
// bench goes, unless deleted earlier.
QObject* ViewerUiTestBench::newSettings(const QString& initial, const QString& downloadURL) {
    QtSettingsModelParts parts;
    parts.state = state_.get();
    parts.languages = languages_.get();
    parts.main = main_.get();
    parts.urlOpener = &opener_;
    parts.diagnostics = diagnostics_.get();
    parts.hostDownloadURL = downloadURL.isEmpty() ? hostDownloadURL() : downloadURL.toStdString();
    parts.ports.deviceId = [] { return std::string("5f3a9c0e7b214d6a8e0f1c2b3a4d5e6f"); };
    auto view = settingsSubViewFromRawValue(initial.toStdString()).value_or(SettingsSubView::main);
    return new QtSettingsModel(std::move(parts), view, this);
}

void ViewerUiTestBench::chooseLanguage(const QString& rawValue) {
    // An unknown value leaves the language as it is.
    if (auto language = appLanguageFromRawValue(rawValue.toStdString()))
        languages_->setSelectedLanguage(*language);
}

QString ViewerUiTestBench::clipboardText() const {
    return QGuiApplication::clipboard()->text();
}

// Only names a path: the file is not created here, and the folder is removed with the bench.
QUrl ViewerUiTestBench::temporaryFile(const QString& name) const {
    return QUrl::fromLocalFile(folder_.filePath(name));
}

QString ViewerUiTestBench::readFile(const QUrl& file) const {
    QFile in(file.toLocalFile());
    // A file that cannot be opened reads the same as an empty one.
    if (!in.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(in.readAll());
}

}  // namespace kx::test
