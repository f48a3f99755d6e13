#pragma once
// The settings modal's model for QML: pages, row values and effects, the language list, the
// download page's address and copy confirmation, and the diagnostics export to a chosen file.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <memory>

#include "KXSession/KXSessionDiagnostics.hpp"
#include "Vantorix_Viewer/core/presentation/SettingsModel.hpp"
#include "runtime/Executor.hpp"

namespace kx {

struct QtSettingsModelParts {
    ViewerAppState* state = nullptr;
    AppLanguageManager* languages = nullptr;
    Executor* main = nullptr;  // the Qt loop's executor
    URLOpener* urlOpener = nullptr;
    KXSessionDiagnostics* diagnostics = nullptr;  // default: the process's log
    std::string hostDownloadURL;
    SettingsPorts ports;
};

class QtSettingsModel : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsModel)
    QML_UNCREATABLE("made by the program")
    Q_PROPERTY(QString subView READ subView NOTIFY subViewChanged)
    Q_PROPERTY(bool showsBackHeader READ showsBackHeader NOTIFY subViewChanged)
    Q_PROPERTY(QString languageSearch READ languageSearch WRITE setLanguageSearch NOTIFY
                   languageSearchChanged)
    Q_PROPERTY(bool showsClearButton READ showsClearButton NOTIFY languageSearchChanged)
    Q_PROPERTY(QVariantList languageRows READ languageRows NOTIFY languageRowsChanged)
    Q_PROPERTY(QString languageValue READ languageValue NOTIFY languageRowsChanged)
    Q_PROPERTY(
        bool muteOnConnect READ muteOnConnect WRITE setMuteOnConnect NOTIFY muteOnConnectChanged)
    Q_PROPERTY(bool appLockEnabled READ appLockEnabled WRITE setAppLockEnabled NOTIFY
                   appLockEnabledChanged)
    Q_PROPERTY(QString downloadAddress READ downloadAddress CONSTANT)
    Q_PROPERTY(QString downloadAddressText READ downloadAddressText CONSTANT)
    Q_PROPERTY(bool copiedDownloadLink READ copiedDownloadLink NOTIFY copiedDownloadLinkChanged)
    Q_PROPERTY(QString deviceIdLine READ deviceIdLine NOTIFY languageRowsChanged)
    Q_PROPERTY(QString downloadIntro READ downloadIntro NOTIFY languageRowsChanged)
    Q_PROPERTY(QString openSourceLine READ openSourceLine NOTIFY languageRowsChanged)
    Q_PROPERTY(QString proposedExportFileName READ proposedExportFileName)
    Q_PROPERTY(QString linkFileName READ linkFileName CONSTANT)
    Q_PROPERTY(QString exportNote READ exportNote NOTIFY exportNoteChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportNoteChanged)

  public:
    QtSettingsModel(QtSettingsModelParts parts, SettingsSubView initial, QObject* parent = nullptr);
    ~QtSettingsModel() override;

    QString subView() const;
    bool showsBackHeader() const { return model_.showsBackHeader(); }
    QString languageSearch() const { return QString::fromStdString(model_.languageSearch()); }
    void setLanguageSearch(const QString& text);
    bool showsClearButton() const { return model_.showsClearButton(); }
    QVariantList languageRows() const;
    QString languageValue() const { return QString::fromStdString(model_.languageValue()); }
    bool muteOnConnect() const { return model_.muteOnConnect(); }
    void setMuteOnConnect(bool on);
    bool appLockEnabled() const { return model_.appLockEnabled(); }
    void setAppLockEnabled(bool on);
    QString downloadAddress() const;
    QString downloadAddressText() const;
    bool copiedDownloadLink() const { return copied_; }
    QString deviceIdLine() const { return QString::fromStdString(model_.deviceIdLine()); }
    QString downloadIntro() const { return QString::fromStdString(model_.downloadIntro()); }
    QString openSourceLine() const { return QString::fromStdString(model_.openSourceLine()); }
    QString proposedExportFileName() const;
    QString linkFileName() const;
    QString exportNote() const { return exportNote_; }
    bool exporting() const { return exporting_; }

    Q_INVOKABLE void goBack();
    Q_INVOKABLE void openLanguage();
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void chooseLanguage(const QString& rawValue);
    Q_INVOKABLE void openDownloadPage();
    Q_INVOKABLE void copyDownloadLink();
    // Writes the export (off the main thread) to the chosen local file.
    Q_INVOKABLE void exportTo(const QUrl& destination);
    // Saves the download address as a link file at the chosen place.
    Q_INVOKABLE void saveLinkTo(const QUrl& destination);

  signals:
    void subViewChanged();
    void languageSearchChanged();
    void languageRowsChanged();
    void muteOnConnectChanged();
    void appLockEnabledChanged();
    void copiedDownloadLinkChanged();
    void exportNoteChanged();
    void exportFinished();

  private:
    static Task<> runExport(std::shared_ptr<bool> alive, QtSettingsModel* self,
                            KXSessionDiagnostics* diagnostics, std::filesystem::path destination);
    void setExportNote(QString note);

    QtSettingsModelParts parts_;
    SettingsModel model_;
    QTimer copyTimer_;
    bool copied_ = false;
    QString exportNote_;
    bool exporting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ObservationRegistry<AppLanguageManager::Property>::Token languageToken_{};
    ObservationRegistry<ViewerAppProperty>::Token stateToken_{};
};

}  // namespace kx
