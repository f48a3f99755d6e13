#pragma once
// ViewerAppModel: the viewer window's one object over the viewer core. Properties expose the
// fields of ViewerAppState that the window reads, grouped by change signal; each signal is
// sent from the state's observation registry, so only on a change. Invokables start the
// core's operations on the main executor. The open dialog is kept here, so that the rules
// that depend on it (a dialog needs a selected host, a removal or rename closes only its own
// dialog, the review prompt waits for no dialog and no session) are not QML's.

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <string>

#include "Vantorix_Host/presentation/HostPalette.hpp"
#include "Vantorix_Viewer/core/ViewerCore.hpp"
#include "Vantorix_Viewer/core/presentation/HostDownloadPage.hpp"
#include "Vantorix_Viewer/ui/QtDrawerModel.hpp"
#include "Vantorix_Viewer/ui/QtSessionInput.hpp"
#include "runtime/Task.hpp"

namespace kx {

class QtSessionScreen;

// The rows of the paired-host list, in the order of ViewerAppState::filteredHosts.
class ViewerHostListModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
  public:
    enum Role { deviceId = Qt::UserRole + 1, name, statusText, statusColor, selected, kind };
    explicit ViewerHostListModel(ViewerAppState& state, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Rebuilds the rows (a list, presence or signaling change, a language change).
    void reload();
    void selectionChanged();

  private:
    ViewerAppState& state_;
    std::vector<PairedHostRecord> rows_;
};

class ViewerAppModel final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ViewerAppModel)
    QML_UNCREATABLE("made by the program")
    // Lock.
    Q_PROPERTY(bool isAppLocked READ isAppLocked NOTIFY lockChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY lockChanged)
    Q_PROPERTY(QString lockTitle READ lockTitle NOTIFY textsChanged)
    Q_PROPERTY(QString lockExplanation READ lockExplanation NOTIFY textsChanged)
    // Signaling and the notice.
    Q_PROPERTY(bool signalingConnected READ signalingConnected NOTIFY signalingChanged)
    Q_PROPERTY(bool showSignalingBanner READ showSignalingBanner NOTIFY signalingChanged)
    Q_PROPERTY(QString noticeBanner READ noticeBanner NOTIFY noticeChanged)
    // Hosts and the selection.
    Q_PROPERTY(QAbstractListModel* hosts READ hosts CONSTANT)
    Q_PROPERTY(bool hasHosts READ hasHosts NOTIFY hostsChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedKind READ selectedKind NOTIFY selectionChanged)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY selectionChanged)
    Q_PROPERTY(bool viewOnly READ viewOnly NOTIFY selectionChanged)
    Q_PROPERTY(QString connectLabel READ connectLabel NOTIFY selectionChanged)
    Q_PROPERTY(bool connectShowsArrow READ connectShowsArrow NOTIFY selectionChanged)
    Q_PROPERTY(QString accessValue READ accessValue NOTIFY selectionChanged)
    Q_PROPERTY(QString quickUnlockValue READ quickUnlockValue NOTIFY selectionChanged)
    Q_PROPERTY(QString quickUnlockSymbol READ quickUnlockSymbol CONSTANT)
    Q_PROPERTY(bool accessChoiceOffered READ accessChoiceOffered NOTIFY selectionChanged)
    Q_PROPERTY(bool localViewOnly READ localViewOnly NOTIFY selectionChanged)
    Q_PROPERTY(QString offlineReason READ offlineReason NOTIFY selectionChanged)
    // Dialogs.
    Q_PROPERTY(QString activeModal READ activeModal NOTIFY modalChanged)
    Q_PROPERTY(bool modalShown READ modalShown NOTIFY modalChanged)
    Q_PROPERTY(QString renameDraft READ renameDraft WRITE setRenameDraft NOTIFY renameChanged)
    Q_PROPERTY(bool renameSavable READ renameSavable NOTIFY renameChanged)
    Q_PROPERTY(QString renameError READ renameError NOTIFY renameChanged)
    // Pairing.
    Q_PROPERTY(QString addDeviceStep READ addDeviceStep NOTIFY pairingChanged)
    Q_PROPERTY(bool isPairingBusy READ isPairingBusy NOTIFY pairingChanged)
    Q_PROPERTY(QString pairingError READ pairingError NOTIFY pairingChanged)
    Q_PROPERTY(QString pendingHostName READ pendingHostName NOTIFY pairingChanged)
    Q_PROPERTY(QString pendingSasCode READ pendingSasCode NOTIFY pairingChanged)
    Q_PROPERTY(QString pairedTitle READ pairedTitle NOTIFY pairingChanged)
    Q_PROPERTY(QString pairedAccessLine READ pairedAccessLine NOTIFY pairingChanged)
    // Pre-departure test.
    Q_PROPERTY(QString testContent READ testContent NOTIFY testChanged)
    Q_PROPERTY(bool testSucceeded READ testSucceeded NOTIFY testChanged)
    Q_PROPERTY(QString testVerdict READ testVerdict NOTIFY testChanged)
    Q_PROPERTY(bool testLocalNetworkWarning READ testLocalNetworkWarning NOTIFY testChanged)
    Q_PROPERTY(QVariantList testLines READ testLines NOTIFY testChanged)
    // Session: whether the session screen shows, its phase and error.
    Q_PROPERTY(bool isShowingSession READ isShowingSession NOTIFY sessionChanged)
    Q_PROPERTY(QString sessionPhase READ sessionPhase NOTIFY sessionChanged)
    Q_PROPERTY(QString sessionErrorText READ sessionErrorText NOTIFY sessionChanged)
    // The session screen's local input (its input layer).
    Q_PROPERTY(kx::QtSessionInput* sessionInput READ sessionInput CONSTANT)
    // The session drawer's own object.
    Q_PROPERTY(QObject* drawer READ drawer CONSTANT)
    // The session screen's object (QtSessionScreen).
    Q_PROPERTY(QObject* session READ session CONSTANT)
    // This machine's own host side, in the host program's window only.
    Q_PROPERTY(bool showsHostManagement READ showsHostManagement NOTIFY hostSideChanged)
    Q_PROPERTY(QString hostStatusTitle READ hostStatusTitle NOTIFY hostSideChanged)
    Q_PROPERTY(QColor hostStatusColor READ hostStatusColor NOTIFY hostSideChanged)

  public:
    // The host side's status line (in the interface language), its dot's colour and the action
    // that opens the host's own window; the host-management button shows only with `open`.
    struct HostSide {
        std::function<std::string()> statusTitle;
        std::function<HostColor()> statusColor;
        std::function<void()> open;
    };

    ViewerAppModel(ViewerCore& core, Executor& main, QObject* parent = nullptr);
    ~ViewerAppModel() override;

    bool isAppLocked() const { return state_.isAppLocked(); }
    bool isAuthenticating() const { return state_.isAuthenticatingBiometrics(); }
    QString lockTitle() const;
    QString lockExplanation() const;
    bool signalingConnected() const { return state_.signalingConnected(); }
    bool showSignalingBanner() const { return state_.showSignalingDisconnectedBanner(); }
    QString noticeBanner() const;
    QAbstractListModel* hosts() { return &hosts_; }
    bool hasHosts() const { return !state_.pairedHosts().empty(); }
    bool hasSelection() const { return state_.selectedHost().has_value(); }
    QString selectedName() const;
    QString selectedKind() const;
    bool canConnect() const;
    bool viewOnly() const;
    QString connectLabel() const;
    bool connectShowsArrow() const;
    QString accessValue() const;
    QString quickUnlockValue() const;
    QString quickUnlockSymbol() const;
    bool accessChoiceOffered() const;
    bool localViewOnly() const { return state_.localViewOnlyOverride(); }
    QString offlineReason() const;
    QString activeModal() const { return activeModal_; }
    bool modalShown() const;
    QString renameDraft() const { return renameDraft_; }
    void setRenameDraft(const QString& draft);
    bool renameSavable() const;
    QString renameError() const { return renameError_; }
    QString addDeviceStep() const;
    bool isPairingBusy() const { return state_.isPairingBusy(); }
    QString pairingError() const;
    QString pendingHostName() const;
    QString pendingSasCode() const;
    QString pairedTitle() const;
    QString pairedAccessLine() const;
    QString testContent() const;
    bool testSucceeded() const;
    QString testVerdict() const;
    bool testLocalNetworkWarning() const;
    QVariantList testLines() const;
    bool isShowingSession() const { return state_.isShowingSession(); }
    QString sessionPhase() const;
    QString sessionErrorText() const;
    QObject* drawer() { return drawer_; }
    bool showsHostManagement() const { return static_cast<bool>(hostSide_.open); }
    QString hostStatusTitle() const;
    QColor hostStatusColor() const;
    // Announce hostSideChanged() when what the side's functions answer changes.
    void setHostSide(HostSide side);
    Q_INVOKABLE void openHostWindow();
    // Where web pages open (the desktop's browser); none: nowhere.
    void setURLOpener(URLOpener* opener) { urlOpener_ = opener; }
    // The add-device dialog's link: the host program's download page.
    Q_INVOKABLE void openHostDownloadPage();

    // The window was shown: the local host check and a pre-probe.
    Q_INVOKABLE void windowShown();
    Q_INVOKABLE void unlock(const QString& password);
    Q_INVOKABLE void restartSignaling();
    Q_INVOKABLE void dismissNotice();
    Q_INVOKABLE void selectHost(const QString& deviceId);
    // Connects when the selected host can be reached, else opens the offline explanation.
    Q_INVOKABLE void pressConnect();
    Q_INVOKABLE void connectAnyway();
    Q_INVOKABLE void disconnect();
    // The window is closing: a session on screen ends, as nothing would be left to stop it.
    Q_INVOKABLE void windowClosing();
    Q_INVOKABLE void openModal(const QString& modal);
    Q_INVOKABLE void closeModal();
    Q_INVOKABLE void beginAddDevice();
    Q_INVOKABLE void beginRename();
    Q_INVOKABLE void saveRename();
    Q_INVOKABLE void confirmRemove();
    Q_INVOKABLE void chooseViewOnly(bool viewOnly);
    Q_INVOKABLE void startPreDepartureTest();
    Q_INVOKABLE void testPairedHost();
    // The code field's text after its filter: the first six decimal digits, as ASCII.
    Q_INVOKABLE QString filterCode(const QString& typed) const;
    Q_INVOKABLE bool codeButtonEnabled(const QString& code) const;
    Q_INVOKABLE QString codeButtonTitle() const;
    Q_INVOKABLE bool linkButtonEnabled(const QString& link) const;
    Q_INVOKABLE QString linkButtonTitle() const;
    Q_INVOKABLE void pairWithCode(const QString& code);
    Q_INVOKABLE void pairWithLink(const QString& link);

    // The home screen's layout metrics at its width and height.
    Q_INVOKABLE QVariantMap metrics(double width, double height) const;
    // The window's minimum size: larger while the session layer shows.
    Q_INVOKABLE QSize minimumWindowSize() const;

    // Every text again in the interface language.
    void retranslate();

    QtSessionInput* sessionInput() { return &sessionInput_; }
    // The session screen's object, and what the screen's own objects run on.
    QObject* session();
    ViewerCore& core() { return core_; }
    Executor& mainExecutor() { return main_; }

  signals:
    void lockChanged();
    void signalingChanged();
    void noticeChanged();
    void hostsChanged();
    void selectionChanged();
    void modalChanged();
    void renameChanged();
    void pairingChanged();
    void testChanged();
    void sessionChanged();
    void textsChanged();
    // The window was closed by the owner; `endingSession`: the session it showed is ending.
    void windowClosed(bool endingSession);
    void hostSideChanged();

  private:
    void observed(ViewerAppProperty property);
    void setActiveModal(QString modal);
    void reviewPromptRaised();
    void startTest(PairedHostRecord host);
    static Task<> renameTask(QPointer<ViewerAppModel> self, PairedHostRecord host,
                             std::string draft);
    static Task<> removeTask(QPointer<ViewerAppModel> self, PairedHostRecord host);

    ViewerCore& core_;
    ViewerAppState& state_;
    Executor& main_;
    ViewerHostListModel hosts_;
    ObservationRegistry<ViewerAppProperty>::Token observation_{};
    QString activeModal_;
    QString renameDraft_;
    QString renameError_;
    HostSide hostSide_;
    URLOpener* urlOpener_ = nullptr;

    // The session screen's local input.
    QtSessionInput sessionInput_{core_.state(), core_.localInput(), this};
    QtDrawerModel* drawer_ = nullptr;  // a child: deleted with this object
    QtSessionScreen* session_ = nullptr;
};

}  // namespace kx
