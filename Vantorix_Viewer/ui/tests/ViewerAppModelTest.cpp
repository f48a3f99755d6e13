// The window's object over a viewer core on fakes: change signals only on a change, dialogs
// that need a host, the add-device reset, and the rename and removal that close only their own
// dialog (a refused rename keeps it open with its error).

#include <gtest/gtest.h>

// Before any Qt header: the fakes have a member named like Qt's "emit" keyword.
#include "Vantorix_Viewer/ui/tests/ViewerCoreOnFakes.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Vantorix_Viewer/core/presentation/HomeScreenRules.hpp"
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"

namespace kx {
namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "kx_viewer_app_model_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The core on fakes with the window's object over it.
struct ModelRun : test::ViewerCoreOnFakes {
    ModelRun() : model(std::make_unique<ViewerAppModel>((application(), *core), executor)) {}
    ~ModelRun() { model.reset(); }
    std::unique_ptr<ViewerAppModel> model;
};

TEST(ViewerAppModel, SignalsOnlyOnAChangeOfTheState) {
    ModelRun run;
    QSignalSpy signaling(run.model.get(), &ViewerAppModel::signalingChanged);
    QSignalSpy selection(run.model.get(), &ViewerAppModel::selectionChanged);
    auto& state = run.core->state();
    const bool connected = state.signalingConnected();
    state.setSignalingConnected(connected);
    EXPECT_EQ(signaling.count(), 0);
    state.setSignalingConnected(!connected);
    EXPECT_EQ(signaling.count(), 1);
    EXPECT_EQ(selection.count(), 1);  // the connect button follows signaling
    const QString other = run.model->selectedName() == "书房" ? "mac-2" : "mac-1";
    run.model->selectHost(other);
    EXPECT_EQ(selection.count(), 2);
    run.model->selectHost(other);
    EXPECT_EQ(selection.count(), 2);
    EXPECT_EQ(run.model->selectedName(), other == "mac-2" ? "客厅" : "书房");
    EXPECT_EQ(run.model->hosts()->rowCount(), 2);
}

TEST(ViewerAppModel, HostDialogsShowNothingWithoutASelectionAndAddDeviceStartsClean) {
    ModelRun run;
    auto& state = run.core->state();
    run.run(run.core->hosts().removeHost(state.pairedHosts()[0]));
    run.run(run.core->hosts().removeHost(state.pairedHosts()[0]));
    ASSERT_FALSE(run.model->hasSelection());
    for (const char* modal : {"deviceOptions", "rename", "removeDevice", "accessPermission",
                              "quickUnlock", "offlineHelp"}) {
        run.model->openModal(modal);
        EXPECT_FALSE(run.model->modalShown()) << modal;
        EXPECT_EQ(run.model->activeModal(), modal);
    }
    for (const char* modal : {"settings", "addDevice", "preDepartureTest"}) {
        run.model->openModal(modal);
        EXPECT_TRUE(run.model->modalShown()) << modal;
    }
    state.setPairingError("配对码已过期");
    state.setIsPairingBusy(true);
    state.setPendingPairing(PendingViewerPairingConfirmation{});
    run.model->beginAddDevice();
    EXPECT_EQ(run.model->activeModal(), "addDevice");
    EXPECT_EQ(run.model->addDeviceStep(), "form");
    EXPECT_FALSE(state.isPairingBusy());
    EXPECT_FALSE(state.pairingError().has_value());
}

TEST(ViewerAppModel, RenameStoresTheTrimmedNameAndClosesOnlyWhenDone) {
    ModelRun run;
    run.model->selectHost("mac-1");
    run.model->beginRename();
    EXPECT_EQ(run.model->renameDraft(), "书房");
    run.model->setRenameDraft("  \n");
    EXPECT_FALSE(run.model->renameSavable());
    run.model->setRenameDraft("  阁楼 ");
    ASSERT_TRUE(run.model->renameSavable());
    run.model->saveRename();
    EXPECT_EQ(run.model->activeModal(), "rename");  // not before the rename has run
    run.executor.runReady();
    EXPECT_EQ(run.model->activeModal(), "");
    EXPECT_EQ(run.model->selectedName(), "阁楼");
}

TEST(ViewerAppModel, ARefusedRenameKeepsTheDialogWithItsError) {
    ModelRun run;
    run.model->selectHost("mac-1");
    run.model->beginRename();
    run.model->setRenameDraft("阁楼");
    // The store's folder is gone and a file stands in its place: the save fails.
    const auto store = run.folder.path() / "store";
    std::filesystem::remove_all(store);
    std::ofstream(store) << "not a folder";
    run.model->saveRename();
    run.executor.runReady();
    EXPECT_EQ(run.model->activeModal(), "rename");
    EXPECT_FALSE(run.model->renameError().isEmpty());
    EXPECT_EQ(run.model->renameError().count('\n'), 0);
}

TEST(ViewerAppModel, ARemovalClosesOnlyItsOwnDialog) {
    ModelRun run;
    run.model->selectHost("mac-1");
    run.model->openModal("removeDevice");
    run.model->confirmRemove();
    run.model->openModal("settings");  // opened before the removal returns
    run.executor.runReady();
    EXPECT_EQ(run.model->activeModal(), "settings");
    EXPECT_EQ(run.core->state().pairedHosts().size(), 1u);

    run.model->selectHost("mac-2");
    run.model->openModal("removeDevice");
    run.model->confirmRemove();
    run.executor.runReady();
    EXPECT_EQ(run.model->activeModal(), "");
    EXPECT_TRUE(run.core->state().pairedHosts().empty());
}

// The program ends after a close: the model tells whether a session was being ended with it.
TEST(ViewerAppModel, AClosedWindowSaysWhetherItsSessionIsEnding) {
    ModelRun run;
    QSignalSpy closed(run.model.get(), &ViewerAppModel::windowClosed);
    run.model->windowClosing();
    run.core->state().setIsShowingSession(true);
    run.model->windowClosing();
    ASSERT_EQ(closed.count(), 2);
    EXPECT_FALSE(closed.at(0).at(0).toBool());
    EXPECT_TRUE(closed.at(1).at(0).toBool());
    run.executor.runReady();
    EXPECT_FALSE(run.core->state().isShowingSession());  // the session was ended
}

// The host-management button exists only where the host side can be opened.
TEST(ViewerAppModel, TheHostSideShowsOnlyWithItsAction) {
    ModelRun run;
    EXPECT_FALSE(run.model->showsHostManagement());
    run.model->openHostWindow();  // nothing to call
    QSignalSpy changed(run.model.get(), &ViewerAppModel::hostSideChanged);
    int opened = 0;
    run.model->setHostSide({[] { return std::string("无法联网"); },
                            [] { return HostPalette::warning; }, [&] { ++opened; }});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(run.model->showsHostManagement());
    EXPECT_EQ(run.model->hostStatusTitle(), "无法联网");
    EXPECT_EQ(
        run.model->hostStatusColor(),
        QColor(HostPalette::warning.red, HostPalette::warning.green, HostPalette::warning.blue));
    run.model->openHostWindow();
    EXPECT_EQ(opened, 1);
}

// The prompt is asked for after its wait, unless a dialog or a session is showing by then.
TEST(ViewerAppModel, ARaisedReviewPromptIsDroppedOverADialogOrASession) {
    ModelRun run;
    auto& state = run.core->state();
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        int requests;
    } cases[] = {
        {"nothing on screen", [] {}, 1},
        {"a dialog opened", [&] { run.model->openModal("settings"); }, 0},
        {"a session started", [&] { state.setIsShowingSession(true); }, 0},
    };
    for (const auto& c : cases) {
        run.model->closeModal();
        state.setIsShowingSession(false);
        const int before = run.reviews->requests;
        state.setPendingReviewPrompt(true);
        EXPECT_FALSE(state.pendingReviewPrompt()) << c.what;  // reset at once
        c.meanwhile();
        QTest::qWait(ReviewPromptGate::delayMs + 150);
        EXPECT_EQ(run.reviews->requests - before, c.requests) << c.what;
    }
}

// The drawer's object is the window object's constant child and tells its bindings of every
// change of what it shows, of nothing else, and of a language change.
TEST(ViewerAppModel, TheDrawerFollowsWhatItShowsAndALanguageChange) {
    ModelRun run;
    auto* drawer = qobject_cast<QtDrawerModel*>(run.model->drawer());
    ASSERT_TRUE(drawer);
    EXPECT_EQ(run.model->drawer(), drawer);
    QSignalSpy changed(drawer, &QtDrawerModel::changed);
    auto& state = run.core->state();
    state.setPhaseElapsedMs(state.phaseElapsedMs() + 5);
    EXPECT_EQ(changed.count(), 0);
    state.setZoomScale(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(drawer->zoomHeading(), "缩放 · 200%");
    ControlHostState host;
    host.displays = {DisplayInfo{"1", "Main Display", 3024, 1964, 2, true}};
    host.displayId = "1";
    state.setHostState(host);
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(drawer->displayRows().size(), 1);
    EXPECT_EQ(drawer->displayRows()[0].toMap().value("label"), "主显示器 (3024×1964)");
    const int revision = drawer->revision();
    run.model->retranslate();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_GT(drawer->revision(), revision);
}

}  // namespace
}  // namespace kx
