#pragma once
// QtDrawerModel: the session drawer's object over the viewer core, for QML. Properties expose
// what the drawer's pieces show (titles, the handle's dot, the home panel's tiles and rows, the
// panels' rows, headings, notes and progress), all from DrawerModel and PanelTexts, and change
// together on one signal whenever a field they read changes. Invokables run the panels'
// actions on the core; those that also change the session screen's own state (the open panel,
// the dialog, a draft) return that change as a map, which the screen applies in the order
// activePanel, activeModal, drafts. Main thread.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "Vantorix_Viewer/core/ViewerCore.hpp"

namespace kx {

class QtDrawerModel final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // Grows with every change: a binding over an invokable reads it to follow the state.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // Each panel's title by its name ("home", "display", … "keyboard").
    Q_PROPERTY(QVariantMap titles READ titles NOTIFY changed)
    // The handle face's dot, {diameter, offsetX, offsetY, color}, under "compact" and "regular".
    Q_PROPERTY(QVariantMap handleDots READ handleDots NOTIFY changed)
    // Quality: the handle's dot, the home quality row and the details panel.
    Q_PROPERTY(QString qualityLabel READ qualityLabel NOTIFY changed)
    Q_PROPERTY(QColor qualityColor READ qualityColor NOTIFY changed)
    // Home panel.
    Q_PROPERTY(bool isMicEnabled READ isMicEnabled NOTIFY changed)
    Q_PROPERTY(QVariantMap soundTile READ soundTile NOTIFY changed)
    Q_PROPERTY(QVariantMap microphoneTile READ microphoneTile NOTIFY changed)
    Q_PROPERTY(QVariantMap keyboardTile READ keyboardTile NOTIFY changed)
    Q_PROPERTY(QVariantMap fillTile READ fillTile NOTIFY changed)
    Q_PROPERTY(QString displayValue READ displayValue NOTIFY changed)
    Q_PROPERTY(QString inputSummary READ inputSummary NOTIFY changed)
    Q_PROPERTY(bool clipboardDisabled READ clipboardDisabled NOTIFY changed)
    Q_PROPERTY(bool filesDisabled READ filesDisabled NOTIFY changed)
    Q_PROPERTY(QString quickUnlockIcon READ quickUnlockIcon NOTIFY changed)
    Q_PROPERTY(QString quickUnlockValue READ quickUnlockValue NOTIFY changed)
    Q_PROPERTY(bool quickUnlockDisabled READ quickUnlockDisabled NOTIFY changed)
    // Clipboard and files.
    Q_PROPERTY(bool clipboardAutoSync READ clipboardAutoSync NOTIFY changed)
    Q_PROPERTY(QString lastClipboardNote READ lastClipboardNote NOTIFY changed)
    Q_PROPERTY(bool hasFileProgress READ hasFileProgress NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString fileProgressLine READ fileProgressLine NOTIFY changed)
    // Display.
    Q_PROPERTY(bool fillScreen READ fillScreen NOTIFY changed)
    Q_PROPERTY(QString videoQuality READ videoQuality NOTIFY changed)
    Q_PROPERTY(int targetMaxFps READ targetMaxFps NOTIFY changed)
    Q_PROPERTY(QVariantList displayRows READ displayRows NOTIFY changed)
    Q_PROPERTY(double zoomScale READ zoomScale NOTIFY changed)
    Q_PROPERTY(QString zoomHeading READ zoomHeading NOTIFY changed)
    // Input and audio.
    Q_PROPERTY(bool viewOnly READ viewOnly NOTIFY changed)
    Q_PROPERTY(bool viewOnlySwitchDisabled READ viewOnlySwitchDisabled NOTIFY changed)
    Q_PROPERTY(QString inputNote READ inputNote NOTIFY changed)
    Q_PROPERTY(bool downlinkAudioEnabled READ downlinkAudioEnabled NOTIFY changed)
    Q_PROPERTY(double downlinkVolume READ downlinkVolume NOTIFY changed)
    Q_PROPERTY(QString volumeHeading READ volumeHeading NOTIFY changed)
    Q_PROPERTY(bool microphoneSwitchDisabled READ microphoneSwitchDisabled NOTIFY changed)
    Q_PROPERTY(QString microphoneNote READ microphoneNote NOTIFY changed)
    // Details and keyboard.
    Q_PROPERTY(QVariantList detailRows READ detailRows NOTIFY changed)
    Q_PROPERTY(bool canSendInput READ canSendInput NOTIFY changed)

  public:
    QtDrawerModel(ViewerCore& core, Executor& main, QObject* parent = nullptr);
    ~QtDrawerModel() override;

    int revision() const { return revision_; }
    QVariantMap titles() const;
    QVariantMap handleDots() const;
    QString qualityLabel() const;
    QColor qualityColor() const;
    bool isMicEnabled() const { return state_.isMicEnabled(); }
    QVariantMap soundTile() const;
    QVariantMap microphoneTile() const;
    QVariantMap keyboardTile() const;
    QVariantMap fillTile() const;
    QString displayValue() const;
    QString inputSummary() const;
    bool clipboardDisabled() const;
    bool filesDisabled() const;
    QString quickUnlockIcon() const;
    QString quickUnlockValue() const;
    bool quickUnlockDisabled() const;
    bool clipboardAutoSync() const { return state_.clipboardAutoSync(); }
    QString lastClipboardNote() const;
    bool hasFileProgress() const { return state_.activeFileProgress().has_value(); }
    QString fileName() const;
    QString fileProgressLine() const;
    bool fillScreen() const { return state_.fillScreen(); }
    QString videoQuality() const;
    int targetMaxFps() const { return static_cast<int>(state_.targetMaxFps()); }
    QVariantList displayRows() const;
    double zoomScale() const { return state_.zoomScale(); }
    QString zoomHeading() const;
    bool viewOnly() const { return state_.localViewOnlyOverride(); }
    bool viewOnlySwitchDisabled() const;
    QString inputNote() const;
    bool downlinkAudioEnabled() const { return state_.downlinkAudioEnabled(); }
    double downlinkVolume() const { return state_.downlinkVolume(); }
    QString volumeHeading() const;
    bool microphoneSwitchDisabled() const;
    QString microphoneNote() const;
    QVariantList detailRows() const;
    bool canSendInput() const { return state_.canSendInput(); }

    // The fill of the file progress bar in a bar `barWidth` wide.
    Q_INVOKABLE double fileBarFill(double barWidth) const;
    Q_INVOKABLE bool clipboardSendEnabled(const QString& draft) const;
    Q_INVOKABLE bool keyboardSendEnabled(const QString& draft) const;

    // Home panel.
    Q_INVOKABLE void pressSoundTile();
    Q_INVOKABLE QVariantMap pressMicrophoneTile();
    Q_INVOKABLE QVariantMap pressFillTile();
    Q_INVOKABLE QVariantMap pressQuickUnlock() const;
    Q_INVOKABLE QVariantMap pressDisconnect() const;
    // The microphone button at the top of the drawer and every other way to turn it off.
    Q_INVOKABLE void turnMicrophoneOff();
    // Clipboard and files.
    Q_INVOKABLE QVariantMap sendClipboardDraft(const QString& draft);
    Q_INVOKABLE void sendLocalClipboard();
    Q_INVOKABLE void pullHostClipboard();
    Q_INVOKABLE void setClipboardAutoSync(bool on);
    Q_INVOKABLE void cancelFileTransfer();
    // Display.
    Q_INVOKABLE void chooseAspect(bool fill);
    Q_INVOKABLE void chooseQuality(const QString& mode);
    Q_INVOKABLE void chooseFrameRate(int maxFps);
    Q_INVOKABLE void chooseDisplay(const QString& displayId);
    Q_INVOKABLE void setZoom(double zoom);
    Q_INVOKABLE void resetZoom();
    // Input and audio.
    Q_INVOKABLE void setViewOnly(bool on);
    Q_INVOKABLE void setPlayback(bool on);
    Q_INVOKABLE void setVolume(double volume);
    Q_INVOKABLE QVariantMap setMicrophoneSwitch(bool on);
    // Keyboard.
    Q_INVOKABLE QVariantMap sendKeyboardDraft(const QString& draft);

    // Every text again in the interface language.
    void retranslate() { notify(); }

  signals:
    void changed();

  private:
    void observed(ViewerAppProperty property);
    void notify();

    ViewerCore& core_;
    ViewerAppState& state_;
    Executor& main_;
    ObservationRegistry<ViewerAppProperty>::Token observation_{};
    int revision_ = 0;
};

}  // namespace kx
