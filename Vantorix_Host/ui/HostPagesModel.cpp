/*
 * Connects the history and settings pages to the host state and the language manager. Changes
 * there arrive through two observers, which emit the Qt signals that make the pages read their
 * properties again. Settings edits travel the other way: setters touch only the drafts, and
 * saveSettings pushes them to the host state and the launch-at-login action. Both observed objects
 * are held by reference and must outlive the model, whose destructor still unregisters from them.
 */
#include "Vantorix_Host/ui/HostPagesModel.hpp"

#include <QDateTime>
#include <QLocale>
#include <QVariantMap>

#include "Vantorix_Host/AppLanguage.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/presentation/HistoryRules.hpp"
#include "Vantorix_Host/presentation/HostNameRule.hpp"
#include "Vantorix_Host/ui/QtText.hpp"

namespace kx {
namespace {

// The name as it is stored and sent (the host-name rule). The one place the saved name is
// shaped, for "save" and its enabled state alike.
std::string storedDeviceName(const QString& draft) {
    return normalizedHostName(draft.toStdString());
}

// The long time format without its time-zone fields ("t", outside quoted literals).
QString timeFormatWithSeconds(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : format) {
        // A quote mark toggles literal text, where a "t" is an ordinary letter and stays. So
        // "h:mm:ss AP t" loses its last field, but the "t" inside a quoted word is kept.
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    // Removes the space the dropped zone field leaves behind: "h:mm:ss AP " becomes "h:mm:ss AP".
    return out.simplified();
}

}  // namespace

QString historyTimeText(std::int64_t timestampMs, const QString& localeId) {
    // QLocale names use underscores, so an id such as "zh-Hans" is looked up as "zh_Hans".
    const QLocale locale(QString(localeId).replace(u'-', u'_'));
    const QTime time = QDateTime::fromMSecsSinceEpoch(timestampMs).time();
    return locale.toString(time, timeFormatWithSeconds(locale));
}

HostPagesModel::HostPagesModel(HostAppState& state, AppLanguageManager& languages, Actions actions,
                               QObject* parent)
    : QObject(parent), state_(state), languages_(languages), actions_(std::move(actions)) {
    stateToken_ = state_.observations().observe([this](HostAppProperty p) {
        if (p == HostAppProperty::connectionLogs) emit historyChanged();
        // Entering the settings page reloads the drafts, which discards edits left from an earlier
        // visit.
        if (p == HostAppProperty::currentWindowPage &&
            state_.currentWindowPage() == HostWindowPage::settings) {
            syncSettingsFields();
        }
    });
    languageToken_ = languages_.observations().observe([this](AppLanguageManager::Property p) {
        if (p != AppLanguageManager::Property::revision) return;
        emit languageChanged();
        // The rows hold text and times formatted for the language, so they go stale with it even
        // though the log is unchanged.
        emit historyChanged();
    });
    syncSettingsFields();
}

HostPagesModel::~HostPagesModel() {
    // Both callbacks capture this, so they must be gone before the object is.
    state_.observations().remove(stateToken_);
    languages_.observations().remove(languageToken_);
}

QVariantList HostPagesModel::historyRows() const {
    const QString localeId = QString::fromStdString(languages_.locale());
    QVariantList rows;
    for (const auto& entry : state_.connectionLogs()) {
        QVariantMap row;
        row["time"] = historyTimeText(entry.timestampMs, localeId);
        row["line"] = q(L10n::format("%@ · %@", {historyHeadName(entry), historyEventText(entry)}));
        rows.push_back(row);
    }
    return rows;
}

void HostPagesModel::setDraftDeviceName(const QString& value) {
    // An unchanged value emits nothing, so a field that writes back what it was just given does
    // not start another round of updates.
    if (draftDeviceName_ == value) return;
    draftDeviceName_ = value;
    emit draftsChanged();
}

void HostPagesModel::setDraftLaunchAtLogin(bool value) {
    if (draftLaunchAtLogin_ == value) return;
    draftLaunchAtLogin_ = value;
    emit draftsChanged();
}

void HostPagesModel::setDraftPreventSleep(bool value) {
    if (draftPreventSleep_ == value) return;
    draftPreventSleep_ = value;
    emit draftsChanged();
}

void HostPagesModel::setDraftWakeDisplay(bool value) {
    if (draftWakeDisplay_ == value) return;
    draftWakeDisplay_ = value;
    emit draftsChanged();
}

bool HostPagesModel::saveEnabled() const {
    // Judges the normalized name, the same value saveSettings checks, so the button and the save
    // cannot disagree about a draft.
    return !storedDeviceName(draftDeviceName_).empty();
}

QString HostPagesModel::languageItemLabel(AppLanguage language) {
    if (language == AppLanguage::system) return q(nativeName(language));
    return q(nativeName(language) + " — " + std::string(englishName(language)));
}

QVariantList HostPagesModel::languageItems() const {
    QVariantList items;
    for (const auto language : allAppLanguages()) {
        QVariantMap item;
        item["label"] = languageItemLabel(language);
        item["checked"] = language == languages_.selectedLanguage();
        items.push_back(item);
    }
    return items;
}

QString HostPagesModel::languageSelectionLabel() const {
    return q(languages_.selectionLabel());
}

void HostPagesModel::selectLanguage(int index) {
    const auto& all = allAppLanguages();
    // The index counts in the order of allAppLanguages, the order in which languageItems lists
    // them; one outside the list is ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return;
    languages_.setSelectedLanguage(all[static_cast<std::size_t>(index)]);
}

// Writes the fields directly instead of through the setters, so the four replacements cause one
// draftsChanged, sent once all of them are in place.
void HostPagesModel::syncSettingsFields() {
    draftDeviceName_ = q(state_.deviceName());
    draftLaunchAtLogin_ = state_.launchAtLogin();
    draftPreventSleep_ = state_.preventIdleSleep();
    draftWakeDisplay_ = state_.wakeDisplayOnConnect();
    emit draftsChanged();
}

void HostPagesModel::saveSettings() {
    const std::string name = storedDeviceName(draftDeviceName_);
    // Checked before anything is stored: a name that normalizes to nothing leaves the other
    // settings unsaved too, and the window open.
    if (name.empty()) return;
    state_.setDeviceName(name);
    // Launch at login goes through the action instead of the state, because it also has to be
    // registered with the system. An action that was not supplied is skipped.
    if (actions_.setLaunchAtLogin) actions_.setLaunchAtLogin(draftLaunchAtLogin_);
    state_.setPreventIdleSleep(draftPreventSleep_);
    state_.setWakeDisplayOnConnect(draftWakeDisplay_);
    if (actions_.closeWindow) actions_.closeWindow();
}

void HostPagesModel::cancelSettings() {
    // Restores the drafts before closing, so the abandoned edits do not linger in the model.
    syncSettingsFields();
    if (actions_.closeWindow) actions_.closeWindow();
}

}  // namespace kx
