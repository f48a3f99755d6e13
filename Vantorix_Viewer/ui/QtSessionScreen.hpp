#pragma once
// QtSessionScreen: the session screen's object over the viewer core. It holds the screen's own
// state for one presentation (open panel, dialog, handle offset, file picker, drafts), which
// the hosted panels read and write, and exposes the frame's rules (liveness, layout sizes,
// handle drag, swipe), the overlay, the banner rows and the video transform as properties.
// Every rule is the core's or a presentation model's; QML draws and binds. Main thread.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>

#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/core/presentation/SessionScreenModel.hpp"

namespace kx {

class RemoteVideoSource;

class QtSessionScreen final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // Liveness and the overlay.
    Q_PROPERTY(bool isSessionLive READ isSessionLive NOTIFY changed)
    Q_PROPERTY(bool lightBackdrop READ lightBackdrop NOTIFY changed)
    Q_PROPERTY(QColor overlayBackdrop READ overlayBackdrop NOTIFY changed)
    Q_PROPERTY(QString overlayCard READ overlayCard NOTIFY changed)
    Q_PROPERTY(QString overlayTitle READ overlayTitle NOTIFY changed)
    Q_PROPERTY(QString overlayText READ overlayText NOTIFY changed)
    Q_PROPERTY(QString overlayMainButton READ overlayMainButton NOTIFY changed)
    Q_PROPERTY(bool overlayMainForcesTakeover READ overlayMainForcesTakeover NOTIFY changed)
    Q_PROPERTY(QString overlaySecondButton READ overlaySecondButton NOTIFY changed)
    Q_PROPERTY(QString overlayHeadline READ overlayHeadline NOTIFY changed)
    Q_PROPERTY(QString overlayDetail READ overlayDetail NOTIFY changed)
    Q_PROPERTY(QString overlayCancelButton READ overlayCancelButton NOTIFY changed)
    // Banner rows.
    Q_PROPERTY(bool isMicEnabled READ isMicEnabled NOTIFY changed)
    Q_PROPERTY(bool micChip READ micChip NOTIFY changed)
    Q_PROPERTY(QString quickUnlockRow READ quickUnlockRow NOTIFY changed)
    Q_PROPERTY(bool pillBusy READ pillBusy NOTIFY changed)
    Q_PROPERTY(QString unlockIcon READ unlockIcon NOTIFY changed)
    Q_PROPERTY(QString pillTitle READ pillTitle NOTIFY changed)
    Q_PROPERTY(QString unlockErrorText READ unlockErrorText NOTIFY changed)
    Q_PROPERTY(bool offersPasswordUpdate READ offersPasswordUpdate NOTIFY changed)
    Q_PROPERTY(bool viewOnlyBadge READ viewOnlyBadge NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    // Dialog texts.
    Q_PROPERTY(QString disconnectText READ disconnectText NOTIFY changed)
    // The video canvas.
    Q_PROPERTY(QObject* videoSource READ videoSource CONSTANT)
    Q_PROPERTY(QSizeF remoteVideoSize READ remoteVideoSize NOTIFY changed)
    Q_PROPERTY(double zoomScale READ zoomScale NOTIFY changed)
    Q_PROPERTY(double panX READ panX NOTIFY changed)
    Q_PROPERTY(double panY READ panY NOTIFY changed)
    Q_PROPERTY(bool fillScreen READ fillScreen NOTIFY changed)
    // The screen's own state, written by the frame and the panels.
    Q_PROPERTY(QString activePanel READ activePanel WRITE setActivePanel NOTIFY changed)
    Q_PROPERTY(QString activeModal READ activeModal WRITE setActiveModal NOTIFY changed)
    Q_PROPERTY(bool showFileImporter READ showFileImporter WRITE setShowFileImporter NOTIFY changed)
    Q_PROPERTY(QString manualClipboardDraft READ manualClipboardDraft WRITE setManualClipboardDraft
                   NOTIFY changed)
    Q_PROPERTY(
        QString keyboardTextDraft READ keyboardTextDraft WRITE setKeyboardTextDraft NOTIFY changed)
    // Also while the viewer is locked: nothing typed at the lock reaches the host.
    Q_PROPERTY(bool inputDisabled READ inputDisabled NOTIFY changed)
    // Layout at the screen's size.
    Q_PROPERTY(bool isCompactLayout READ isCompactLayout NOTIFY changed)
    Q_PROPERTY(double drawerWidth READ drawerWidth NOTIFY changed)
    Q_PROPERTY(double handleOffset READ handleOffset NOTIFY changed)
    Q_PROPERTY(double handleTapWidth READ handleTapWidth NOTIFY changed)
    Q_PROPERTY(double handleTapHeight READ handleTapHeight NOTIFY changed)
    Q_PROPERTY(double handleFaceWidth READ handleFaceWidth NOTIFY changed)
    Q_PROPERTY(double handleFaceHeight READ handleFaceHeight NOTIFY changed)

  public:
    QtSessionScreen(ViewerCore& core, Executor& main, QObject* parent = nullptr);
    ~QtSessionScreen() override;

    bool isSessionLive() const { return SessionScreenModel::isSessionLive(state_); }
    bool lightBackdrop() const;
    QColor overlayBackdrop() const;
    QString overlayCard() const;
    QString overlayTitle() const;
    QString overlayText() const;
    QString overlayMainButton() const;
    bool overlayMainForcesTakeover() const;
    QString overlaySecondButton() const;
    QString overlayHeadline() const;
    QString overlayDetail() const;
    QString overlayCancelButton() const;
    bool isMicEnabled() const { return state_.isMicEnabled(); }
    bool micChip() const;
    QString quickUnlockRow() const;
    bool pillBusy() const;
    QString unlockIcon() const;
    QString pillTitle() const;
    QString unlockErrorText() const;
    bool offersPasswordUpdate() const;
    bool viewOnlyBadge() const;
    QString notice() const;
    QString disconnectText() const;
    QObject* videoSource() const;
    QSizeF remoteVideoSize() const;
    double zoomScale() const { return state_.zoomScale(); }
    double panX() const { return state_.panX(); }
    double panY() const { return state_.panY(); }
    bool fillScreen() const { return state_.fillScreen(); }

    QString activePanel() const { return activePanel_; }
    void setActivePanel(const QString& panel);
    QString activeModal() const { return activeModal_; }
    void setActiveModal(const QString& modal);
    bool showFileImporter() const { return showFileImporter_; }
    void setShowFileImporter(bool show);
    QString manualClipboardDraft() const { return manualClipboardDraft_; }
    void setManualClipboardDraft(const QString& draft);
    QString keyboardTextDraft() const { return keyboardTextDraft_; }
    void setKeyboardTextDraft(const QString& draft);
    bool inputDisabled() const;

    bool isCompactLayout() const { return SessionScreenModel::isCompactLayout(width_, height_); }
    double drawerWidth() const { return SessionScreenModel::drawerWidth(width_); }
    double handleOffset() const { return frame_.displayedHandleOffset(height_); }
    double handleTapWidth() const { return handle().tapWidth; }
    double handleTapHeight() const { return handle().tapHeight; }
    double handleFaceWidth() const { return handle().faceWidth; }
    double handleFaceHeight() const { return handle().faceHeight; }

    // The screen's size in points.
    Q_INVOKABLE void setScreenSize(double width, double height);
    // The video canvas's size, which the pan and the input mapping rely on.
    Q_INVOKABLE void setActiveViewportSize(const QSizeF& size);
    Q_INVOKABLE void beginHandleDrag();
    Q_INVOKABLE void updateHandleDrag(double translationY);
    Q_INVOKABLE void endHandleDrag();
    // Whether a drag on the drawer that ended with this translation closes it.
    Q_INVOKABLE bool swipeCloses(double translationX, double translationY) const {
        return SessionScreenModel::swipeCloses(translationX, translationY);
    }
    // The microphone chip: the remote microphone off.
    Q_INVOKABLE void turnMicOff();
    // The confirmations: the dialog goes first, then the action starts.
    Q_INVOKABLE void confirmEnableMic();
    Q_INVOKABLE void confirmDisconnect();
    // Leaves the session screen (the overlay's buttons and close control).
    Q_INVOKABLE void leaveSession();
    // Connects again to the session's host, taking it over from another viewer when `force`.
    Q_INVOKABLE void reconnect(bool force);
    // A file picked in the file panel's picker: its local path goes to the transfer.
    Q_INVOKABLE void sendFile(const QUrl& file);
    // Banner actions.
    Q_INVOKABLE void requestQuickUnlock();
    Q_INVOKABLE void dismissUnlockSetupBanner();
    Q_INVOKABLE void updatePasswordFromBanner();
    Q_INVOKABLE void dismissUnlockError();
    Q_INVOKABLE void dismissNotice();
    // The window's visibility (a QWindow::Visibility): hidden or minimised is the background,
    // which turns the microphone off and releases every held key and button.
    Q_INVOKABLE void windowVisibilityChanged(int visibility);

  signals:
    void changed();

  private:
    HandleSizes handle() const { return SessionScreenModel::handleSizes(isCompactLayout()); }
    std::optional<SessionModal> modal() const;
    // A dialog that cannot be shown (quick unlock without an active host) is cleared at once,
    // so no invisible dialog keeps local input off.
    void clearUnshowableModal();
    // A new presentation of the screen starts from the defaults.
    void resetPresentation();
    void observed(ViewerAppProperty property);

    ViewerCore& core_;
    ViewerAppState& state_;
    Executor& main_;
    RemoteVideoSource* videoSource_;
    ObservationRegistry<ViewerAppProperty>::Token observation_{};
    SessionScreenModel frame_;
    double width_ = 1080;
    double height_ = 700;
    QString activePanel_;
    QString activeModal_;
    bool showFileImporter_ = false;
    QString manualClipboardDraft_;
    QString keyboardTextDraft_;
};

}  // namespace kx
