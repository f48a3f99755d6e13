/*
 * Drives the real QML windows and the tray popover by clicking named items, then checks the shared
 * state, the calls recorded by fakes and what is visible. The base fixture wires one HostAppState
 * to the host, drafts and pages models, and the presenter shows windows on top of them.
 * Asynchronous actions wait in a manual executor until a test calls runReady(), while settle()
 * lets Qt's own posted work finish, so a test usually clicks, runs one or both and then compares.
 * A derived fixture loads the popover alone into a plain window and writes its callbacks down in
 * order.
 */
#include "Vantorix_Host/ui/QtPresenter.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTest>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/tests/HostFakes.hpp"
#include "Vantorix_Host/ui/HostPagesModel.hpp"
#include "Vantorix_Host/ui/L10nTranslator.hpp"
#include "Vantorix_Host/ui/MainWindowDrafts.hpp"
#include "Vantorix_Host/ui/QrImageProvider.hpp"
#include "Vantorix_Host/ui/QtAppLanguage.hpp"
#include "Vantorix_Host/ui/QtHostState.hpp"
#include "Vantorix_Host/ui/TrayPopoverModel.hpp"
#include "Vantorix_Host/ui/tests/QtWindowTesting.hpp"
#include "runtime/ManualExecutor.hpp"

// Refers to the statically linked QML module's plugin so that the linker keeps it. The macro has
// to stand outside any namespace, because the symbol it names is a global one.
Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)

namespace kx {
namespace {

QGuiApplication& application() {
    return test::windowTestApplication();
}

// Replaces the real window actions: most do nothing and finish at once, while cancelling an invite
// and stopping a session are counted, so a test can tell one call from none or two.
class NoActions final : public HostWindowActions {
  public:
    explicit NoActions(HostAppState& state) : state_(state) {}
    Task<> generatePairingCode() override { co_return; }
    Task<> cancelPairingInvite() override {
        ++cancels;
        // Clears the invite in the shared state, so the next page selection finds nothing to
        // cancel and the count stays at 1.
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

using test::click;
using test::findItem;

// Runs five rounds because handling one event can post another. Deferred deletes are sent
// explicitly, since processEvents() alone would leave them waiting here and a window given up with
// deleteLater() would still look alive.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Members are built in the order written and destroyed in reverse, so the order matters: the state
// comes before the models that refer to it, the engine before the presenter, and the presenter
// goes first at the end, while everything it was attached to still exists.
class QtPresenterTest : public ::testing::Test {
  protected:
    QtPresenterTest() {
        engine.addImportPath("qrc:/");
        // The engine takes ownership of the image provider, so nothing here deletes it.
        engine.addImageProvider("qr", new QrImageProvider);
        presenter.attach(engine, state, host, drafts, language);
        presenter.setPages(&pages);
    }
    // The active bundle is shared by the whole process, so it is taken out after each test. A
    // destructor's body runs before the members are destroyed, so this happens while languages
    // still exists.
    ~QtPresenterTest() override { L10n::setActiveBundle(nullptr, "zh-Hans"); }

    // Before any Qt object.
    QGuiApplication& app = application();
    // Holds posted work until runReady(), which lets a test separate a click from its asynchronous
    // effect.
    ManualExecutor main;
    InMemorySettingsStore settings;
    FakePowerAssertions power;
    HostAppState state{settings, power, {"书房的电脑", "wss://signal.test/v1/ws", false}};
    NoActions actions{state};
    QtHostState host{state, actions, main};
    MainWindowDrafts drafts{state, host};
    // The system's language list is fixed to zh_CN, so the Chinese texts expected below don't
    // depend on the machine's locale. A test that needs another language selects it explicitly.
    AppLanguageManager languages{settings, KX_TRANSLATIONS_SOURCE_DIR,
                                 [] { return std::vector<std::string>{"zh_CN"}; }};
    QQmlEngine engine;
    // The callback refreshes both the engine's translated bindings and the host's own texts, so
    // that an open window can change language in place without being made again.
    QtAppLanguage language{languages, [this] {
                               engine.retranslate();
                               host.retranslate();
                           }};
    // One entry for each write of the login-item setting, in order; an empty list proves that
    // nothing was written.
    std::vector<bool> loginItemWrites;
    // The second callback uses presenter, which is declared further down and not yet built at this
    // point. That works because the callback is called only later, when a page asks for its window
    // to close.
    HostPagesModel pages{
        state,
        languages,
        {[this](bool on) { loginItemWrites.push_back(on); }, [this] { presenter.closeWindow(); }}};
    QtPresenter presenter;
};

TEST_F(QtPresenterTest, MainWindowIsMadeOnceWithItsPageAlreadySet) {
    // Filled while the signal is being delivered, not after openMainWindow() returns. If the page
    // or the wizard mode were set after the window's creation, the recorded text would differ from
    // "main settings wizard".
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
    // Gives a deferred delete the chance to arrive, so the pointer check that follows really shows
    // that closing kept the window.
    settle();
    ASSERT_EQ(presenter.mainWindow(), window);
    EXPECT_TRUE(window->windowStates() & Qt::WindowMinimized);
    presenter.openMainWindow(HostWindowPage::devices, false);
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
    presenter.setTrayItemShown(true);
    // Closes through the host this time, and the window still ends up hidden: the request reaches
    // the presenter, where the tray item decides between hiding and minimising.
    host.closeWindow();
    settle();
    EXPECT_FALSE(window->isVisible());
    presenter.bringToFront();  // nothing visible, onboarding not done: the wizard again
    EXPECT_EQ(presenter.mainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    EXPECT_TRUE(state.isWizardMode());
    // Still one entry after minimising, hiding and reopening, so the same window was reused
    // throughout.
    EXPECT_EQ(pagesAtCreation.size(), 1u);
}

TEST_F(QtPresenterTest, TheViewerWindowOpensTheMainWindowUntilItExists) {
    // No viewer window has been given, so the request falls back to the main window, which opens
    // as the wizard because onboarding is not done.
    presenter.openControllerWindow();
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    EXPECT_TRUE(state.isWizardMode());
    state.setHasCompletedOnboarding(true);
    // Set before closing so that the window is hidden and not minimised. bringToFront() then finds
    // nothing visible and chooses the page by the onboarding state: devices, outside the wizard.
    presenter.setTrayItemShown(true);
    presenter.closeWindow();
    presenter.bringToFront();
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::devices);
    EXPECT_FALSE(state.isWizardMode());
    EXPECT_TRUE(presenter.mainWindow()->isVisible());
}

TEST_F(QtPresenterTest, TheViewerWindowOnceGivenOpensAndComesToTheFrontFirst) {
    QQuickWindow controller;
    controller.resize(320, 200);
    int opened = 0;
    EXPECT_FALSE(presenter.controllerWindowAvailable());
    // Takes two callbacks: the first shows the window, the second returns it so that the presenter
    // can see whether it is visible. Only the first raises the counter, so opened stays at 1 when
    // a window already shown is brought to the front.
    presenter.setControllerWindow({[&] {
                                       ++opened;
                                       controller.show();
                                   },
                                   [&] { return &controller; }});
    EXPECT_TRUE(presenter.controllerWindowAvailable());
    presenter.openControllerWindow();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(presenter.mainWindow(), nullptr);
    // Shown, it is the one that comes to the front: no wizard opens although onboarding is
    // not done.
    presenter.bringToFront();
    EXPECT_EQ(presenter.mainWindow(), nullptr);
    EXPECT_EQ(opened, 1);
    // Hidden, the rule for no shown window applies.
    controller.hide();
    presenter.bringToFront();
    ASSERT_NE(presenter.mainWindow(), nullptr);
    EXPECT_TRUE(state.isWizardMode());
}

TEST_F(QtPresenterTest, ANewRequestClosesTheOpenApprovalWindow) {
    state.setPendingApproval(
        PendingConnectionApproval{"s1", "v", "Anna", AccessLevel::control, AccessLevel::control});
    presenter.showApprovalPanel();
    // A QPointer becomes null when its object is destroyed, so the later checks tell a deleted
    // window from a hidden one. settle() runs before each of them to deliver a deferred delete.
    QPointer<QQuickWindow> first = presenter.approvalWindow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->width(), 410);
    EXPECT_EQ(first->title(), "远程连接确认");
    EXPECT_TRUE(first->flags() & Qt::WindowStaysOnTopHint);
    // The panel is still open here. A second request makes a new window instead of reusing the
    // first, so no content of the old request can stay on screen.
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
    // The devices page is already shown, so the page itself doesn't change. If selecting it were
    // skipped as a repeat, the invite would stay active and cancels would remain 0.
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
    // No tray item is shown in this test, so finishing the wizard minimises the window; with a
    // tray item it would be hidden.
    EXPECT_TRUE(window.windowStates() & Qt::WindowMinimized);
}

TEST_F(QtPresenterTest, TheWizardMovesOnOnlyOnceScreenRecordingIsAllowed) {
    presenter.openMainWindow(HostWindowPage::permissions, true);
    QQuickWindow& window = *presenter.mainWindow();
    settle();
    // The screen permission has not been granted in the state yet, so this press must leave the
    // page alone. The same button moves on to pairing once the state says authorized.
    click(window, "permissionsPrimaryButton");
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::permissions);
    state.setScreenPermission(ScreenCapturePermissionState::authorized);
    click(window, "permissionsPrimaryButton");
    EXPECT_EQ(state.currentWindowPage(), HostWindowPage::pair);
    EXPECT_TRUE(state.isWizardMode());
    // The sidebar's steps follow the page.
    EXPECT_EQ(findItem(window.contentItem(), "wizardStep0")->property("state_"), "done");
    // Step 0 stands for the permissions page and step 1 for pairing, so moving on one page turns
    // the first to done and makes the second current.
    EXPECT_EQ(findItem(window.contentItem(), "wizardStep1")->property("state_"), "current");
}

TEST_F(QtPresenterTest, DevicesPageStopsTheSessionAndEditsARowsDevice) {
    auto viewer = [](std::string id, AccessLevel access, bool confirm) {
        PairedViewerRecord r;
        r.deviceId = std::move(id);
        // The name holds markup and a %@ placeholder. If it were ever used as a format string or
        // had its tags removed, the text compared further down would no longer match.
        r.name = r.deviceId + " <b>%@</b>";
        r.platform = DevicePlatform::ipados;
        r.access = access;
        r.confirmEachTime = confirm;
        return r;
    };
    state.setAccessibilityGranted(true);
    // The two records are opposites, control without confirmation against view with confirmation,
    // so an editor filled from the wrong row would show the wrong choices.
    state.applyStoreContents(
        {viewer("v1", AccessLevel::control, false), viewer("v2", AccessLevel::view, true)}, {});
    ActiveSessionSnapshot session;
    session.sessionId = "s1";
    // Matches the second record's deviceId, which is what places the stop button in that row and
    // in no other.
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
    // Trusted is the reverse of the record's confirmEachTime: v1 was stored with false, so the
    // editor starts with true.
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
    // Reads the editor item itself and not the host, so the choices must also be shown again after
    // the removal question: view and false, where the record still says control and true.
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
    // Ends the session in the state while the editor stays open on v2, so the note can't rest on a
    // value read once when the editor opened.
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
    // The window is 816 wide and the sidebar 252, so a sidebar moved to the right edge starts at
    // 564.
    EXPECT_EQ(sidebar->x(), 816 - 252);
    // Maps the title's right edge to window coordinates, because its own x is relative to its
    // parent. The edge must lie left of the sidebar, which shows that the content changed sides
    // too.
    EXPECT_LT(title->mapToScene({title->width(), 0}).x(), sidebar->x());

    languages.setSelectedLanguage(AppLanguage::en);
    settle();
    // Going back to a left-to-right language has to undo the mirroring, not just change the texts.
    EXPECT_EQ(sidebar->x(), 0);
    EXPECT_EQ(title->property("text").toString(), "Paired Devices");
}

ConnectionLogEntry logEntry(std::int64_t timestampMs, std::string summary) {
    ConnectionLogEntry entry;
    entry.timestampMs = timestampMs;
    entry.summary = std::move(summary);
    return entry;
}

TEST_F(QtPresenterTest, HistoryRowsHaveDividersBetweenThemOnly) {
    presenter.openMainWindow(HostWindowPage::history, false);
    settle();
    QQuickItem* content = presenter.mainWindow()->contentItem();
    ASSERT_NE(findItem(content, "historyEmpty"), nullptr);
    EXPECT_TRUE(findItem(content, "historyEmpty")->isVisible());

    // The entries lie 86'400'000 ms apart, which is 24 hours, so both rows show the same time of
    // day and neither text carries a date.
    state.applyStoreContents({}, {logEntry(1'700'000'000'000, "Anna 开始控制"),
                                  logEntry(1'700'000'000'000 - 86'400'000, "已配对 Anna")});
    settle();
    EXPECT_FALSE(findItem(content, "historyEmpty")->isVisible());
    auto* first = findItem(content, "historyRow0");
    auto* second = findItem(content, "historyRow1");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The divider belongs to the lower row of a pair: the first row hides its own, so two rows
    // show one line and none stands above the list.
    EXPECT_FALSE(findItem(first, "historyDivider")->isVisible());
    EXPECT_TRUE(findItem(second, "historyDivider")->isVisible());
    // logEntry() fills in only the time and the summary, and an entry without a viewer's name gets
    // "系统" in front.
    EXPECT_EQ(findItem(first, "historyLine")->property("text").toString(), "系统 · Anna 开始控制");
    // Another day at the same time of day reads the same.
    EXPECT_EQ(findItem(first, "historyTime")->property("text"),
              findItem(second, "historyTime")->property("text"));
}

TEST(HistoryTimeText, InTheInterfaceLocaleWithSeconds) {
    const std::int64_t at = 1'700'000'000'000;
    // The expected time is worked out in the machine's own zone instead of being written down, so
    // the test holds wherever it runs.
    const QTime local = QDateTime::fromMSecsSinceEpoch(at).time();
    // Pads to two digits, so 5 would become "05". Here 1'700'000'000 seconds leave 20 beyond whole
    // minutes, so a zone offset by whole minutes gives "20".
    const QString seconds = QString::number(local.second()).rightJustified(2, u'0');
    const QString english = historyTimeText(at, "en");
    const QString german = historyTimeText(at, "de");
    EXPECT_TRUE(english.contains(QRegularExpression("^\\d{1,2}:\\d{2}:\\d{2}\\s?[AP]M$")))
        << english.toStdString();
    EXPECT_EQ(german, local.toString("HH:mm:ss"));
    EXPECT_TRUE(english.contains(":" + seconds));
    EXPECT_FALSE(historyTimeText(at, "zh-Hans").isEmpty());
}

TEST_F(QtPresenterTest, SettingsAreSavedOnlyBySaveAndTrimmed) {
    // Starts from true so that flipping the switch gives false, which makes a saved change and a
    // discarded one easy to tell apart.
    state.setPreventIdleSleep(true);
    // With a tray item a closed window is hidden, so isVisible() can tell whether Save or Cancel
    // closed it.
    presenter.setTrayItemShown(true);
    presenter.openMainWindow(HostWindowPage::settings, false);
    QQuickWindow& window = *presenter.mainWindow();
    settle();
    EXPECT_EQ(pages.draftDeviceName(), "书房的电脑");
    auto* save = findItem(window.contentItem(), "settingsSaveButton");
    ASSERT_NE(save, nullptr);

    // Only whitespace, which trims to nothing: Save is disabled, and clicking it anyway must
    // neither store a name nor close the window.
    pages.setDraftDeviceName(" \n\t ");
    EXPECT_TRUE(save->property("disabled").toBool());
    click(window, "settingsSaveButton");
    EXPECT_EQ(state.deviceName(), "书房的电脑");
    EXPECT_TRUE(window.isVisible());

    // Cancel throws the copies away and leaves the idle-sleep assertion as it was.
    click(window, "preventSleepSwitch");
    EXPECT_FALSE(pages.draftPreventSleep());
    click(window, "settingsCancelButton");
    EXPECT_TRUE(state.preventIdleSleep());
    EXPECT_TRUE(pages.draftPreventSleep());
    EXPECT_EQ(pages.draftDeviceName(), "书房的电脑");
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(loginItemWrites.empty());

    presenter.openMainWindow(HostWindowPage::settings, false);
    settle();
    // The surrounding spaces and the line break stay in the draft and are removed on saving, so
    // the stored name is "客厅".
    pages.setDraftDeviceName("  客厅\n");
    click(window, "preventSleepSwitch");
    EXPECT_FALSE(save->property("disabled").toBool());
    click(window, "settingsSaveButton");
    EXPECT_EQ(state.deviceName(), "客厅");
    EXPECT_FALSE(state.preventIdleSleep());
    // Save passes the login-item choice on even though the test never touched it: exactly one
    // write, with false. The cancelled round before it added none.
    EXPECT_EQ(loginItemWrites, std::vector<bool>{false});
    EXPECT_FALSE(window.isVisible());

    // An edit left in a closed window is replaced when the window comes back.
    presenter.openMainWindow(HostWindowPage::settings, false);
    pages.setDraftDeviceName("未保存");
    presenter.closeWindow();
    presenter.openMainWindow(HostWindowPage::settings, false);
    EXPECT_EQ(pages.draftDeviceName(), "客厅");

    // An edit left by switching pages is replaced by the stored name on the next entry.
    presenter.openMainWindow(HostWindowPage::settings, false);
    pages.setDraftDeviceName("别的");
    // Changes the page through the state and not by a click, so the draft has to be reloaded on
    // entering the page, whichever way it was reached.
    state.setCurrentWindowPage(HostWindowPage::history);
    state.setCurrentWindowPage(HostWindowPage::settings);
    EXPECT_EQ(pages.draftDeviceName(), "客厅");
}

TEST_F(QtPresenterTest, LanguageMenuChecksTheChoiceAndMirrorsBeforeAnySave) {
    presenter.openMainWindow(HostWindowPage::settings, false);
    QQuickWindow& window = *presenter.mainWindow();
    settle();
    const auto& all = allAppLanguages();
    // The menu keeps the order of allAppLanguages(), so the index found here also addresses the
    // menu's entries. Index 0 is the choice that follows the system.
    const int arabic =
        static_cast<int>(std::find(all.begin(), all.end(), AppLanguage::ar) - all.begin());
    const QVariantList items = pages.languageItems();
    ASSERT_EQ(items.size(), 40);
    EXPECT_EQ(items[0].toMap()["label"].toString(), "跟随系统");
    EXPECT_TRUE(items[0].toMap()["checked"].toBool());
    EXPECT_EQ(items[arabic].toMap()["label"].toString(), "العربية — Arabic");

    pages.setDraftDeviceName("未保存");
    click(window, "languageButton");
    settle();
    auto* list = findItem(window.contentItem(), "languageList");
    ASSERT_NE(list, nullptr);
    // A list view creates items only around its visible part, so the Arabic entry may not exist
    // until it is scrolled to. Mode 1 places the entry in the centre, where the click can reach
    // it.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, arabic), Q_ARG(int, 1));
    settle();
    ASSERT_NE(findItem(list, QString("languageItem%1").arg(arabic)), nullptr);
    click(window, QString("languageItem%1").arg(arabic).toUtf8().constData());
    settle();
    EXPECT_EQ(languages.selectedLanguage(), AppLanguage::ar);
    EXPECT_TRUE(pages.languageItems()[arabic].toMap()["checked"].toBool());
    EXPECT_FALSE(pages.languageItems()[0].toMap()["checked"].toBool());
    auto* sidebar = findItem(window.contentItem(), "sidebar");
    EXPECT_EQ(sidebar->x(), 816 - 252);
    // The language takes effect without Save, but the name doesn't: the stored one is unchanged,
    // and the typed one survives the mirroring and the new texts.
    EXPECT_EQ(state.deviceName(), "书房的电脑");
    EXPECT_EQ(pages.draftDeviceName(), "未保存");

    // Back to following the system, which the fixture answers with zh_CN, so the sidebar returns
    // to the left.
    pages.selectLanguage(0);
    settle();
    EXPECT_TRUE(pages.languageItems()[0].toMap()["checked"].toBool());
    EXPECT_EQ(findItem(window.contentItem(), "languageSelection")->property("text").toString(),
              QString::fromStdString(languages.selectionLabel()));
    EXPECT_TRUE(pages.languageSelectionLabel().startsWith("跟随系统"));
    EXPECT_EQ(sidebar->x(), 0);
}

// The popover in a window of its own, on a model whose actions are written down.
class TrayPopoverTest : public QtPresenterTest {
  protected:
    // A constructor can't use the fatal ASSERT macros, so a loading error is recorded with
    // ADD_FAILURE and root stays null. That is why the tests that use root begin with
    // ASSERT_TRUE(root).
    TrayPopoverTest() {
        QQmlComponent component(&engine, QUrl("qrc:/Vantorix/Host/UI/MenuBarPopover.qml"),
                                QQmlComponent::PreferSynchronous);
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // The model and the language are handed over as initial properties, so they are in place
        // before the component's bindings are first evaluated. The cast gives null if the
        // component's root is not an item.
        root.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{"model", QVariant::fromValue<QObject*>(&popover)},
             {"language", QVariant::fromValue<QObject*>(&language)}})));
        if (!root) ADD_FAILURE() << component.errorString().toStdString();
        view.resize(288, 600);
        // Sets only the visual parent, which places the item in the window; root keeps the
        // ownership.
        if (root) root->setParentItem(view.contentItem());
        view.show();
        settle();
    }
    // Positioners lay their items out only when a frame is made: one is made first.
    void tap(const char* name) {
        view.grabWindow();
        click(view, name);
    }
    void startSession() {
        ActiveSessionSnapshot session;
        session.sessionId = "s1";
        session.viewerName = "Anna";
        state.setActiveSession(session);
        settle();
    }
    // The text is taken by value so that it lives in the coroutine's own frame. The entry is
    // written when the body runs, so tests call runReady() before they compare.
    Task<> note(std::string what) {
        calls.push_back(std::move(what));
        co_return;
    }
    std::vector<std::string> calls;
    // The callbacks are matched by their position, and the first five have the same form, so
    // swapping two would still compile and show up only as a wrong name in calls.
    TrayPopoverModel popover{
        state,
        languages,
        main,
        {[this] { return note("togglePaused"); }, [this] { return note("pauseAccepting"); },
         [this] { return note("stopSessionNow"); }, [this] { return note("exportDiagnostics"); },
         [this] { return note("endSessionsForQuit"); },
         [this](HostWindowPage page, bool wizard) {
             // Writes the page as its enum number, so history reads "open 4", with " wizard" added
             // when that mode is asked for.
             calls.push_back("open " + std::to_string(static_cast<int>(page)) +
                             (wizard ? " wizard" : ""));
         },
         [this] { calls.push_back("controller"); }, [this] { calls.push_back("terminate"); }}};
    QQuickWindow view;
    // Declared after view so that it is destroyed first, before the window whose content item is
    // its visual parent.
    std::unique_ptr<QQuickItem> root;
};

// A row's number belongs to the row and is not its place on screen: row 1 can be missing while
// rows 3 and 10 keep their names.
constexpr const char* quitRow = "popoverRow10";

TEST_F(TrayPopoverTest, QuitWithoutASessionEndsAtOnce) {
    ASSERT_TRUE(root);
    EXPECT_EQ(root->width(), 288);
    tap(quitRow);
    main.runReady();
    // endSessionsForQuit is missing on purpose: with no session there is nothing to end and
    // nothing to confirm.
    EXPECT_EQ(calls, std::vector<std::string>{"terminate"});
}

TEST_F(TrayPopoverTest, QuitDuringASessionAsksAndCancelRestoresTheRow) {
    ASSERT_TRUE(root);
    startSession();
    EXPECT_TRUE(findItem(root.get(), "sessionCard")->isVisible());
    tap(quitRow);
    settle();
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(findItem(root.get(), "quitConfirmation")->isVisible());
    EXPECT_FALSE(findItem(root.get(), quitRow)->isVisible());
    tap("cancelQuitButton");
    settle();
    EXPECT_FALSE(findItem(root.get(), "quitConfirmation")->isVisible());
    EXPECT_TRUE(findItem(root.get(), quitRow)->isVisible());

    tap(quitRow);
    settle();
    tap("confirmQuitButton");
    main.runReady();
    // Comparing the whole list fixes the order, sessions ended before terminate, and also shows
    // that the cancelled first attempt recorded nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"endSessionsForQuit", "terminate"}));
}

TEST_F(TrayPopoverTest, RowsCallTheirActions) {
    ASSERT_TRUE(root);
    state.setScreenPermission(ScreenCapturePermissionState::authorized);
    settle();
    tap("popoverRow3");  // pause, no session
    main.runReady();
    tap("popoverRow7");  // history
    tap("popoverGear");
    main.runReady();
    EXPECT_EQ(calls, (std::vector<std::string>{"togglePaused", "open 4", "open 5"}));
    calls.clear();
    startSession();
    // The same row as before, but during a session it calls pauseAccepting where it called
    // togglePaused without one.
    tap("popoverRow3");  // stop and pause
    tap("popoverRow4");  // adding is blocked during a session
    tap("stopNowButton");
    main.runReady();
    EXPECT_EQ(calls, (std::vector<std::string>{"pauseAccepting", "stopSessionNow"}));
    EXPECT_EQ(findItem(root.get(), "popoverRow1"), nullptr);  // no viewer window here
}

// Where the program has the viewer's window, its row comes first and opens it.
TEST_F(TrayPopoverTest, TheViewerWindowsRowOpensIt) {
    ASSERT_TRUE(root);
    // The row is absent until this is set, as the test before checks, and settle() gives the
    // popover time to create it.
    popover.setControllerRowShown(true);
    settle();
    ASSERT_NE(findItem(root.get(), "popoverRow1"), nullptr);
    tap("popoverRow1");
    main.runReady();
    EXPECT_EQ(calls, std::vector<std::string>{"controller"});
}

// Without a tray the main window offers the popover's pause, stop, export and quit.
TEST_F(TrayPopoverTest, WithoutATrayTheMainWindowHasTheMenu) {
    // The window's menu works on the popover's own model, so its actions land in the same calls
    // list.
    presenter.setMenu(&popover);
    presenter.openMainWindow(HostWindowPage::history, false);
    QQuickWindow& window = *presenter.mainWindow();
    settle();
    auto* button = findItem(window.contentItem(), "fallbackMenuButton");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    presenter.setTrayItemShown(true);
    EXPECT_FALSE(button->isVisible());
    // Takes the tray item away again, since the button is only visible, and so clickable, without
    // one.
    presenter.setTrayItemShown(false);
    startSession();
    const auto press = [&](const char* name) {
        window.grabWindow();  // lays the menu's column out
        click(window, name);
    };

    press("fallbackMenuButton");
    settle();
    press("fallbackPause");
    main.runReady();
    // The menu is opened afresh before each action, as choosing an entry closes it.
    press("fallbackMenuButton");
    settle();
    press("fallbackStop");
    main.runReady();
    press("fallbackMenuButton");
    settle();
    press("fallbackQuit");
    settle();
    // With a session running the quit entry only raises the question in the shared model; nothing
    // more is recorded until the confirming button is pressed.
    EXPECT_TRUE(popover.confirmQuit());
    press("fallbackConfirmQuit");
    main.runReady();
    EXPECT_EQ(calls, (std::vector<std::string>{"pauseAccepting", "stopSessionNow",
                                               "endSessionsForQuit", "terminate"}));
}

}  // namespace
}  // namespace kx
