#pragma once
// The history and settings pages as the windows see them. History: one row per log entry
// (time of day in the interface locale with seconds, head name and event text), redrawn when
// the log or the language changes. Settings: the edited copies of the name and the three
// switches, stored only on "save" and replaced from the host state when the page is entered
// and on "cancel"; the language menu, which applies a choice at once. Main thread.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>

#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/HostAppState.hpp"

namespace kx {

// The time of day of `timestampMs` (local time zone) in `localeId`'s standard time format with
// seconds, without the date or the zone.
QString historyTimeText(std::int64_t timestampMs, const QString& localeId);

class HostPagesModel final : public QObject {
    Q_OBJECT
    // Each row: time, line (head · event text).
    Q_PROPERTY(QVariantList historyRows READ historyRows NOTIFY historyChanged)
    Q_PROPERTY(
        QString draftDeviceName READ draftDeviceName WRITE setDraftDeviceName NOTIFY draftsChanged)
    Q_PROPERTY(bool draftLaunchAtLogin READ draftLaunchAtLogin WRITE setDraftLaunchAtLogin NOTIFY
                   draftsChanged)
    Q_PROPERTY(bool draftPreventSleep READ draftPreventSleep WRITE setDraftPreventSleep NOTIFY
                   draftsChanged)
    Q_PROPERTY(
        bool draftWakeDisplay READ draftWakeDisplay WRITE setDraftWakeDisplay NOTIFY draftsChanged)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY draftsChanged)
    // Each entry: label, checked.
    Q_PROPERTY(QVariantList languageItems READ languageItems NOTIFY languageChanged)
    Q_PROPERTY(QString languageSelectionLabel READ languageSelectionLabel NOTIFY languageChanged)

  public:
    struct Actions {
        std::function<void(bool)> setLaunchAtLogin;  // registers or unregisters, then mirrors
        std::function<void()> closeWindow;
    };

    HostPagesModel(HostAppState& state, AppLanguageManager& languages, Actions actions,
                   QObject* parent = nullptr);
    ~HostPagesModel() override;

    QVariantList historyRows() const;
    QString draftDeviceName() const { return draftDeviceName_; }
    void setDraftDeviceName(const QString& value);
    bool draftLaunchAtLogin() const { return draftLaunchAtLogin_; }
    void setDraftLaunchAtLogin(bool value);
    bool draftPreventSleep() const { return draftPreventSleep_; }
    void setDraftPreventSleep(bool value);
    bool draftWakeDisplay() const { return draftWakeDisplay_; }
    void setDraftWakeDisplay(bool value);
    bool saveEnabled() const;
    QVariantList languageItems() const;
    QString languageSelectionLabel() const;

    // "native — English", or the looked-up "跟随系统" for following the system.
    static QString languageItemLabel(AppLanguage language);
    Q_INVOKABLE void selectLanguage(int index);
    Q_INVOKABLE void syncSettingsFields();
    Q_INVOKABLE void saveSettings();
    Q_INVOKABLE void cancelSettings();

  signals:
    void historyChanged();
    void draftsChanged();
    void languageChanged();

  private:
    HostAppState& state_;
    AppLanguageManager& languages_;
    Actions actions_;
    ObservationRegistry<HostAppProperty>::Token stateToken_ = 0;
    ObservationRegistry<AppLanguageManager::Property>::Token languageToken_ = 0;
    QString draftDeviceName_;
    bool draftLaunchAtLogin_ = false;
    bool draftPreventSleep_ = false;
    bool draftWakeDisplay_ = false;
};

}  // namespace kx
