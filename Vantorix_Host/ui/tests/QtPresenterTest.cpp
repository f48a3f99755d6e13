#include "Vantorix_Host/ui/QtPresenter.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStyleHints>
#include <QTest>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Host/ui/MainWindowDrafts.hpp"
#include "Vantorix_Host/ui/QrImageProvider.hpp"
#include "Vantorix_Host/ui/QtAppLanguage.hpp"
#include "Vantorix_Host/ui/QtHostState.hpp"
#include "runtime/ManualExecutor.hpp"

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)

namespace kx {
namespace {

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "kx_host_ui_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        auto* made = new QGuiApplication(argc, argv);
        made->setQuitOnLastWindowClosed(false);
        QCoreApplication::installTranslator(new L10nTranslator(made));
        return made;
    }();
    return *app;
}

class NoActions final : public HostWindowActions {
  public:
    explicit NoActions(HostAppState& state) : state_(state) {}
    Task<> generatePairingCode() override { co_return; }
    Task<> cancelPairingInvite() override {
        ++cancels;
        state_.setActiveInvite(std::nullopt);
        co_return;
    }
    Task<> approvePendingPairing() override { co_return; }
    void resolvePendingApproval(bool) override {}
    Task<> togglePaused() override { co_return; }
    Task<> refreshPermissions() override { co_return; }
    Task<> requestScreenRecordingPermission() override { co_return; }
    Task<> requestAccessibilityPermission() override { co_return; }
    void installAudioDriver() override {}
    void revealProgram() override {}
    bool runningFromTemporaryMount() const override { return temporaryMount; }
    Task<> stopSessionNow() override {
        ++stops;
        co_return;
    }
    Task<> saveViewerEdits(PairedViewerRecord, AccessLevel, bool) override { co_return; }
    Task<> removeViewer(std::string) override { co_return; }
    int cancels = 0;
    int stops = 0;
    bool temporaryMount = false;

  private:
    HostAppState& state_;
};

// Repeaters' items are in the item tree only.
QQuickItem* findItem(QQuickItem* under, const QString& objectName) {
    if (under->objectName() == objectName) return under;
    for (auto* child : under->childItems())
        if (auto* found = findItem(child, objectName)) return found;
    return nullptr;
}

// A real click at the centre of the window's item of that name.
void click(QQuickWindow& window, const char* objectName) {
    auto* item = findItem(window.contentItem(), objectName);
    ASSERT_NE(item, nullptr) << objectName;
    const QPointF centre = item->mapToScene({item->width() / 2, item->height() / 2});
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

class QtPresenterTest : public ::testing::Test {
  protected:
    QtPresenterTest() {
        engine.addImportPath("qrc:/");
        engine.addImageProvider("qr", new QrImageProvider);
        presenter.attach(engine, state, host, drafts, language);
    }
    ~QtPresenterTest() override { L10n::setActiveBundle(nullptr, "zh-Hans"); }

    // Before any Qt object.
    QGuiApplication& app = application();
    ManualExecutor main;
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state{settings, power, {"书房的电脑", "wss://signal.test/v1/ws", false}};
    NoActions actions{state};
    QtHostState host{state, actions, main};
    MainWindowDrafts drafts{state, host};
    AppLanguageManager languages{settings, KX_TRANSLATIONS_SOURCE_DIR,
                                 [] { return std::vector<std::string>{"zh_CN"}; }};
    QQmlEngine engine;
    QtAppLanguage language{languages, [this] {
                               engine.retranslate();
                               host.retranslate();
                           }};
    QtPresenter presenter;
};

TEST_F(QtPresenterTest, MainWindowIsMadeOnceWithItsPageAlreadySet) {
    std::vector<std::string> pagesAtCreation;
    QObject::connect(
        &presenter, &QtPresenter::windowCreated, [&](QQuickWindow*, const QString& name) {
            pagesAtCreation.push_back(name.toStdString() + " " + host.currentPage().toStdString() +
                                      (state.isWizardMode() ? " wizard" : ""));
        });
    presenter.openMainWindow(HostWindowPage::settings, true);
    QQuickWindow* window = presenter.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(816, 536));
    EXPECT_EQ(pagesAtCreation, (std::vector<std::string>{"main settings wizard"}));

    // Closed without a tray item: minimised, still there; with one: hidden.
    presenter.closeWindow();
    settle();
    ASSERT_EQ(presenter.mainWindow(), window);
    EXPECT_TRUE(window->windowStates() & Qt::WindowMinimized);
    presenter.openMainWindow(HostWindowPage::devices, false);
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
    presenter.setTrayItemShown(true);
    host.closeWindow();
    settle();
    EXPECT_FALSE(window->isVisible());
    presenter.bringToFront();  // nothing visible, onboarding not done: the wizard again
    EXPECT_EQ(presenter.mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    EXPECT_TRUE(state.isWizardMode());
    EXPECT_EQ(pagesAtCreation.size(), 1u);
}

TEST_F(QtPresenterTest, TheViewerWindowOpensTheMainWindowUntilItExists) {
    presenter.openControllerWindow();
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    EXPECT_TRUE(state.isWizardMode());
    state.setHasCompletedOnboarding(true);
    presenter.setTrayItemShown(true);
    presenter.closeWindow();
    presenter.bringToFront();
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::devices);
    EXPECT_FALSE(state.isWizardMode());
    EXPECT_TRUE(presenter.mainWindow()->isVisible());
}

TEST_F(QtPresenterTest, ANewRequestClosesTheOpenApprovalWindow) {
    state.setPendingApproval(
        PendingConnectionApproval{"s1", "v", "Anna", AccessLevel::control, AccessLevel::control});
    presenter.showApprovalPanel();
    QPointer<QQuickWindow> first = presenter.approvalWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->width(), 410);
    EXPECT_EQ(first->title(), "远程连接确认");
    EXPECT_TRUE(first->flags() & Qt::WindowStaysOnTopHint);
    presenter.showApprovalPanel();
    settle();
    EXPECT_FALSE(first);
    QPointer<QQuickWindow> second = presenter.approvalWindow();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    presenter.closeApprovalPanel();
    settle();
    EXPECT_FALSE(second);
    EXPECT_EQ(presenter.approvalWindow(), nullptr);
}

TEST_F(QtPresenterTest, SelectingTheShownPageStillCancelsTheInvite) {
    presenter.openMainWindow(HostWindowPage::devices, false);
    state.setActiveInvite(ActivePairingInvite{});
    click(*presenter.mainWindow(), "row_devices");
    main.runReady();
    EXPECT_EQ(actions.cancels, 1);
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::devices);
    click(*presenter.mainWindow(), "row_history");
    main.runReady();
    EXPECT_EQ(actions.cancels, 1);  // no invite left to cancel
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::history);
}

TEST_F(QtPresenterTest, DoneOnTheSuccessPageEndsOnboardingAndCollapses) {
    presenter.openMainWindow(HostWindowPage::success, true);
    QQuickWindow& window = *presenter.mainWindow();
    settle();
    click(window, "doneButton");
    settle();
    EXPECT_TRUE(state.hasCompletedOnboarding());
    EXPECT_FALSE(state.isWizardMode());
    EXPECT_EQ(presenter.mainWindow(), &window);
    EXPECT_TRUE(window.windowStates() & Qt::WindowMinimized);
}

TEST_F(QtPresenterTest, TheWizardMovesOnOnlyOnceScreenRecordingIsAllowed) {
    presenter.openMainWindow(HostWindowPage::permissions, true);
    QQuickWindow& window = *presenter.mainWindow();
    settle();
    click(window, "permissionsPrimaryButton");
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    state.setScreenPermission(ScreenCapturePermissionState::authorized);
    click(window, "permissionsPrimaryButton");
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::pair);
    EXPECT_TRUE(state.isWizardMode());
    // The sidebar's steps follow the page.
    EXPECT_EQ(findItem(window.contentItem(), "wizardStep0")->property("state_"), "done");
    EXPECT_EQ(findItem(window.contentItem(), "wizardStep1")->property("state_"), "current");
}

TEST_F(QtPresenterTest, DevicesPageStopsTheSessionAndEditsARowsDevice) {
    auto viewer = [](std::string id, AccessLevel access, bool confirm) {
        PairedViewerRecord r;
        r.deviceId = std::move(id);
        r.name = r.deviceId + " <b>%@</b>";
        r.platform = DevicePlatform::ipados;
        r.access = access;
        r.confirmEachTime = confirm;
        return r;
    };
    state.setAccessibilityGranted(true);
    state.applyStoreContents(
        {viewer("v1", AccessLevel::control, false), viewer("v2", AccessLevel::view, true)}, {});
    ActiveSessionSnapshot session;
    session.sessionId = "s1";
    session.viewerId = "v2";
    state.setActiveSession(session);
    // Taps apart, so none is read as the second half of a double click.
    const auto tap = [](QQuickWindow& window, const char* name) {
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
        click(window, name);
    };
    presenter.openMainWindow(HostWindowPage::devices, false);
    QQuickWindow& window = *presenter.mainWindow();
    settle();
    auto* root = window.contentItem();
    // The stop button only in the session's row; one press, one stop.
    EXPECT_FALSE(findItem(root, "stopButton_v1")->isVisible());
    ASSERT_TRUE(findItem(root, "stopButton_v2")->isVisible());
    tap(window, "stopButton_v2");
    main.runReady();
    EXPECT_EQ(actions.stops, 1);
    EXPECT_FALSE(host.editorOpen());  // the stop is no row click
    EXPECT_EQ(findItem(root, "deviceRowName")->property("text").toString(), "v1 <b>%@</b>");

    // A row click fills the editor's choices from the record.
    tap(window, "deviceRow_v1");
    settle();
    ASSERT_TRUE(host.editorOpen());
    EXPECT_EQ(host.editAccess(), "control");
    EXPECT_TRUE(host.editTrusted());
    EXPECT_FALSE(host.confirmRemoveEditing());
    EXPECT_FALSE(findItem(root, "inSessionNote")->isVisible());
    // Unsaved choices survive "remove device" then "cancel".
    tap(window, "viewSegment");
    tap(window, "trustRow");
    settle();
    EXPECT_EQ(host.editAccess(), "view");
    EXPECT_FALSE(host.editTrusted());
    tap(window, "removeDeviceButton");
    settle();
    EXPECT_TRUE(findItem(root, "revokeButton")->isVisible());
    tap(window, "cancelRemoveButton");
    settle();
    EXPECT_FALSE(host.confirmRemoveEditing());
    EXPECT_EQ(findItem(root, "deviceAccessEditor")->property("access").toString(), "view");
    EXPECT_FALSE(findItem(root, "deviceAccessEditor")->property("trustedWithoutConfirm").toBool());
    tap(window, "closeButton");
    settle();
    EXPECT_FALSE(host.editorOpen());

    // The in-session note follows the session while the editor is open.
    tap(window, "deviceRow_v2");
    settle();
    ASSERT_TRUE(host.editorOpen());
    EXPECT_TRUE(findItem(root, "inSessionNote")->isVisible());
    EXPECT_EQ(findItem(root, "overlayTitle")->property("text").toString(), "v2 <b>%@</b>");
    state.setActiveSession(std::nullopt);
    settle();
    EXPECT_FALSE(findItem(root, "inSessionNote")->isVisible());
    state.setActiveSession(session);
    settle();
    EXPECT_TRUE(findItem(root, "inSessionNote")->isVisible());
}

TEST_F(QtPresenterTest, ArabicMirrorsTheMainWindowAndRetranslatesIt) {
    presenter.openMainWindow(HostWindowPage::devices, false);
    auto* root = findItem(presenter.mainWindow()->contentItem(), "mainRoot");
    ASSERT_NE(root, nullptr);
    auto* sidebar = findItem(root, "sidebar");
    auto* title = findItem(root, "introTitle");
    ASSERT_NE(sidebar, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(sidebar->x(), 0);
    EXPECT_EQ(title->property("text").toString(), "已配对设备");

    languages.setSelectedLanguage(AppLanguage::ar);
    settle();
    EXPECT_EQ(sidebar->x(), 816 - 252);
    EXPECT_LT(title->mapToScene({title->width(), 0}).x(), sidebar->x());

    languages.setSelectedLanguage(AppLanguage::en);
    settle();
    EXPECT_EQ(sidebar->x(), 0);
    EXPECT_EQ(title->property("text").toString(), "Paired Devices");
}

}  // namespace
}  // namespace kx
