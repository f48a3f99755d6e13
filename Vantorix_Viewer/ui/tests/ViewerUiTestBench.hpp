#pragma once
// The viewer's view-models over fakes, for the QML tests and the screenshot program: an
// in-memory settings store, the real language manager on the source tables, a URL opener that
// records, a private diagnostics log and the Qt loop as the main executor.

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "KXSession/KXSessionDiagnostics.hpp"
#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Host/ui/QtAppLanguage.hpp"
#include "Vantorix_Viewer/core/ViewerAppState.hpp"
#include "Vantorix_Viewer/ui/QtSettingsModel.hpp"
#include "runtime/MainLoopExecutor.hpp"

namespace kx::test {

class RecordingURLOpener final : public URLOpener {
  public:
    bool open(const std::string& url) override {
        opened.append(QString::fromStdString(url));
        return true;
    }
    QStringList opened;
};

class ViewerUiTestBench : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* language READ language CONSTANT)
    Q_PROPERTY(QStringList openedURLs READ openedURLs)

  public:
    explicit ViewerUiTestBench(QQmlEngine* engine);
    ~ViewerUiTestBench() override;

    // Installs the bench as "bench" in the engine's root context, with the icon provider.
    static void install(QQmlEngine* engine);

    QObject* language() { return language_; }
    QStringList openedURLs() const { return opener_.opened; }

    // A fresh settings modal model opened on `initial`; `downloadURL` empty: the build's.
    Q_INVOKABLE QObject* newSettings(const QString& initial, const QString& downloadURL = {});
    Q_INVOKABLE void chooseLanguage(const QString& rawValue);
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE QUrl temporaryFile(const QString& name) const;
    Q_INVOKABLE QString readFile(const QUrl& file) const;
    Q_INVOKABLE bool downlinkAudioEnabled() const { return state_->downlinkAudioEnabled(); }

  private:
    QQmlEngine* engine_;
    QTemporaryDir folder_;
    std::shared_ptr<MainLoopExecutor> main_ = std::make_shared<MainLoopExecutor>();
    InMemorySettingsStore settings_;
    std::unique_ptr<ViewerAppState> state_;
    std::unique_ptr<AppLanguageManager> languages_;
    std::unique_ptr<KXSessionDiagnostics> diagnostics_;
    RecordingURLOpener opener_;
    QtAppLanguage* language_ = nullptr;
};

}  // namespace kx::test
