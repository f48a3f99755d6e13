#include "Vantorix_Viewer/ui/QtSettingsModel.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>
#include <chrono>

#include "Vantorix_Host/L10n.hpp"

namespace kx {
namespace {

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

QtSettingsModel::QtSettingsModel(QtSettingsModelParts parts, SettingsSubView initial,
                                 QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      model_(*parts_.state, *parts_.languages, initial, parts_.hostDownloadURL, parts_.ports) {
    copyTimer_.setSingleShot(true);
    copyTimer_.setTimerType(Qt::PreciseTimer);
    connect(&copyTimer_, &QTimer::timeout, this, [this] {
        const std::int64_t now = steadyMs();
        if (model_.download().isCopied(now)) {
            copyTimer_.start(static_cast<int>(*model_.download().copiedUntilMs() - now));
            return;
        }
        copied_ = false;
        emit copiedDownloadLinkChanged();
    });
    languageToken_ = parts_.languages->observations().observe(
        [this](AppLanguageManager::Property) { emit languageRowsChanged(); });
    stateToken_ = parts_.state->observations().observe([this](ViewerAppProperty p) {
        if (p == ViewerAppProperty::muteOnConnect) emit muteOnConnectChanged();
        if (p == ViewerAppProperty::appLockEnabled) emit appLockEnabledChanged();
    });
}

QtSettingsModel::~QtSettingsModel() {
    *alive_ = false;
    parts_.languages->observations().remove(languageToken_);
    parts_.state->observations().remove(stateToken_);
}

QString QtSettingsModel::subView() const {
    const auto raw = rawValue(model_.subView());
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void QtSettingsModel::setLanguageSearch(const QString& value) {
    if (value.toStdString() == model_.languageSearch()) return;
    model_.setLanguageSearch(value.toStdString());
    emit languageSearchChanged();
    emit languageRowsChanged();
}

QVariantList QtSettingsModel::languageRows() const {
    QVariantList rows;
    for (const auto& row : model_.languageRows())
        rows.append(QVariantMap{{"rawValue", text(row.rawValue)},
                                {"nativeName", text(row.nativeName)},
                                {"englishName", text(row.englishName)},
                                {"chosen", row.chosen}});
    return rows;
}

void QtSettingsModel::setMuteOnConnect(bool on) {
    model_.setMuteOnConnect(on);
    emit muteOnConnectChanged();
}

void QtSettingsModel::setAppLockEnabled(bool on) {
    model_.setAppLockEnabled(on);
    emit appLockEnabledChanged();
}

QString QtSettingsModel::downloadAddress() const {
    return text(model_.download().address());
}

QString QtSettingsModel::downloadAddressText() const {
    return text(model_.download().addressText());
}

QString QtSettingsModel::proposedExportFileName() const {
    return text(model_.proposedExportFileName());
}

QString QtSettingsModel::linkFileName() const {
    return text(model_.download().linkFileName());
}

void QtSettingsModel::goBack() {
    model_.goBack();
    emit subViewChanged();
}

void QtSettingsModel::openLanguage() {
    model_.openLanguage();
    emit languageSearchChanged();
    emit languageRowsChanged();
    emit subViewChanged();
}

void QtSettingsModel::openAbout() {
    model_.openAbout();
    emit subViewChanged();
}

void QtSettingsModel::chooseLanguage(const QString& raw) {
    if (auto language = appLanguageFromRawValue(raw.toStdString()))
        model_.chooseLanguage(*language);
}

void QtSettingsModel::openDownloadPage() {
    if (parts_.urlOpener) parts_.urlOpener->open(model_.download().address());
}

void QtSettingsModel::copyDownloadLink() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(downloadAddress());
    model_.download().noteCopied(steadyMs());
    copyTimer_.start(static_cast<int>(HostDownloadPage::copyConfirmationMs));
    if (!copied_) {
        copied_ = true;
        emit copiedDownloadLinkChanged();
    }
}

void QtSettingsModel::setExportNote(QString note) {
    exportNote_ = std::move(note);
    emit exportNoteChanged();
}

void QtSettingsModel::exportTo(const QUrl& destination) {
    if (!destination.isLocalFile()) {
        setExportNote(text(
            L10n::format(SettingsTexts::exportFailed, {destination.toString().toStdString()})));
        return;
    }
    exporting_ = true;
    setExportNote({});
    KXSessionDiagnostics* diagnostics =
        parts_.diagnostics ? parts_.diagnostics : &KXSessionDiagnostics::shared();
    spawnCatching(*parts_.main,
                  runExport(alive_, this, diagnostics, destination.toLocalFile().toStdString()),
                  "viewer diagnostics export");
}

Task<> QtSettingsModel::runExport(std::shared_ptr<bool> alive, QtSettingsModel* self,
                                  KXSessionDiagnostics* diagnostics,
                                  std::filesystem::path destination) {
    std::optional<std::string> failure =
        co_await DiagnosticExport::exportInBackground(*diagnostics, destination);
    if (!*alive) co_return;
    self->exporting_ = false;
    self->setExportNote(failure ? text(*failure) : QString());
    emit self->exportFinished();
}

void QtSettingsModel::saveLinkTo(const QUrl& destination) {
    try {
        if (!destination.isLocalFile())
            throw KXSessionDiagnosticsError(sessiondiagnostics::ExportWriteFailed{
                destination.toString().toStdString(), "not a local file"});
        DiagnosticExport::writeFile(destination.toLocalFile().toStdString(),
                                    model_.download().linkFileText());
        setExportNote({});
    } catch (const std::exception& error) {
        setExportNote(
            text(L10n::format(SettingsTexts::saveLinkFailed, {std::string(error.what())})));
    }
}

}  // namespace kx
