// The session screen's object over a viewer core on fakes: the dialog and panel names it
// takes, what disables local input, a new presentation starting from the defaults, the
// background, the file picker's result and the handle's drag.

#include <gtest/gtest.h>

// Before any Qt header: the fakes have a member named like Qt's "emit" keyword.
#include "Vantorix_Viewer/ui/tests/ViewerCoreOnFakes.hpp"

#include <QCoreApplication>
#include <QWindow>

#include "Vantorix_Viewer/ui/QtSessionScreen.hpp"

namespace kx {
namespace {

// One application for the whole test program, whichever test makes it first.
void ensureApplication() {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so all of
    // these are static rather than locals of the first call. They are declared ahead of the
    // application and so outlive it at exit. An instance that already exists is kept, because Qt
    // allows only one.
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "kx_viewer_app_model_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// The order in the constructor matters: the application exists before any Qt object, and the
// screen exists before the session starts, so it is there to see the session appear. runReady()
// then drains the jobs queued by the start, and a test begins with none of them pending.
struct ScreenRun : test::ViewerCoreOnFakes {
    ScreenRun() {
        ensureApplication();
        screen = std::make_unique<QtSessionScreen>(*core, executor);
        startSession(true);
        executor.runReady();
    }
    // The screen was built on a reference to the core, so it has to go while the core is still
    // alive.
    ~ScreenRun() { screen.reset(); }
    std::unique_ptr<QtSessionScreen> screen;
};

TEST(QtSessionScreen, TakesOnlyTheDialogsAndPanelsOfTheScreen) {
    ScreenRun run;
    for (const char* modal : {"disconnect", "enableMic", "quickUnlock", "quickUnlockEdit"}) {
        // Going back to a known dialog first means that, for the other three names, the check
        // cannot pass on a value left by the previous round.
        run.screen->setActiveModal("disconnect");
        run.screen->setActiveModal(modal);
        EXPECT_EQ(run.screen->activeModal(), modal);
    }
    // A name outside the accepted set is ignored rather than treated as a close: the last dialog
    // set by the loop stays. The panels below follow the same rule.
    run.screen->setActiveModal("settings");
    EXPECT_EQ(run.screen->activeModal(), "quickUnlockEdit");
    for (const char* panel :
         {"home", "display", "input", "audio", "clipboard", "files", "details", "keyboard"}) {
        run.screen->setActivePanel(panel);
        EXPECT_EQ(run.screen->activePanel(), panel);
    }
    run.screen->setActivePanel("settings");
    EXPECT_EQ(run.screen->activePanel(), "keyboard");
    run.screen->setActivePanel("");
    EXPECT_EQ(run.screen->activePanel(), "");
}

TEST(QtSessionScreen, InputIsOffWhileAnythingCoversTheCanvas) {
    // Each row after the first turns on exactly one cause, so a failure points at that cause
    // alone. Every row also gets its own ScreenRun, which keeps a lock or an error from leaking
    // into the next.
    struct Case {
        const char* name;
        QString panel;
        QString modal;
        bool error;
        bool locked;
        bool disabled;
    };
    const Case cases[] = {
        {"nothing", "", "", false, false, false},
        {"a panel", "home", "", false, false, true},
        {"a dialog", "", "enableMic", false, false, true},
        {"not live", "", "", true, false, true},
        {"the viewer's lock", "", "", false, true, true},
    };
    for (const auto& c : cases) {
        ScreenRun run;
        auto& state = run.core->state();
        run.screen->setActivePanel(c.panel);
        run.screen->setActiveModal(c.modal);
        // The error text alone is enough to end liveness here; nothing else about the started
        // session is changed.
        if (c.error) state.setSessionErrorText("连接中断");
        state.setIsAppLocked(c.locked);
        // Read straight after the setters, with no runReady() between: the answer has to follow
        // the state at once, not after a queued job.
        EXPECT_EQ(run.screen->inputDisabled(), c.disabled) << c.name;
    }
}

TEST(QtSessionScreen, AQuickUnlockDialogWithoutAHostIsClearedAtOnce) {
    ScreenRun run;
    run.screen->setActiveModal("quickUnlock");
    EXPECT_TRUE(run.screen->inputDisabled());
    // Removing the host must drop the open dialog within this very call, since the executor is not
    // run before the checks. Input comes back with it, because the dialog was the only thing
    // covering the canvas.
    run.core->state().setActiveHost(std::nullopt);
    EXPECT_EQ(run.screen->activeModal(), "");
    EXPECT_FALSE(run.screen->inputDisabled());
    // The other quick unlock dialog, this time opened when the host is already gone: it must not
    // stay open either.
    run.screen->setActiveModal("quickUnlockEdit");
    EXPECT_EQ(run.screen->activeModal(), "");
}

TEST(QtSessionScreen, ANewPresentationStartsFromTheDefaults) {
    ScreenRun run;
    // Everything is moved away from its default first, otherwise the checks below would pass
    // without any reset. The drag is deliberately left without endHandleDrag(), so a drag in
    // progress must not carry its offset over.
    run.screen->setActivePanel("clipboard");
    run.screen->setActiveModal("disconnect");
    run.screen->setShowFileImporter(true);
    run.screen->setManualClipboardDraft("草稿");
    run.screen->setKeyboardTextDraft("hello");
    run.screen->beginHandleDrag();
    run.screen->updateHandleDrag(40);
    // Hiding and showing again makes a new presentation. The checks come only after both steps, so
    // they do not fix which of the two does the reset.
    run.core->state().setIsShowingSession(false);
    run.core->state().setIsShowingSession(true);
    EXPECT_EQ(run.screen->activePanel(), "");
    EXPECT_EQ(run.screen->activeModal(), "");
    EXPECT_FALSE(run.screen->showFileImporter());
    EXPECT_EQ(run.screen->manualClipboardDraft(), "");
    EXPECT_EQ(run.screen->keyboardTextDraft(), "");
    EXPECT_EQ(run.screen->handleOffset(), 0);
}

TEST(QtSessionScreen, AHiddenOrMinimisedWindowIsTheBackground) {
    struct Case {
        QWindow::Visibility visibility;
        bool background;
    };
    const Case cases[] = {{QWindow::Hidden, true},
                          {QWindow::Minimized, true},
                          {QWindow::Windowed, false},
                          {QWindow::Maximized, false},
                          {QWindow::FullScreen, false}};
    for (const auto& c : cases) {
        ScreenRun run;
        // The microphone starts on so that going to the background has something visible to switch
        // off; in the foreground rows it must remain on.
        run.core->state().setIsMicEnabled(true);
        run.screen->windowVisibilityChanged(c.visibility);
        // The release reaches the session through the executor, so it can be counted only after
        // the queue has run.
        run.executor.runReady();
        EXPECT_EQ(run.sessionCalls("releaseAll"), c.background ? 1 : 0) << c.visibility;
        EXPECT_EQ(run.core->state().isMicEnabled(), !c.background) << c.visibility;
    }
    // Without a session on screen there is nothing to release.
    ScreenRun run;
    run.core->state().setIsShowingSession(false);
    run.screen->windowVisibilityChanged(QWindow::Hidden);
    run.executor.runReady();
    EXPECT_EQ(run.sessionCalls("releaseAll"), 0);
}

TEST(QtSessionScreen, OnlyALocalFileGoesToTheTransfer) {
    ScreenRun run;
    run.screen->sendFile(QUrl("https://example.invalid/report.pdf"));
    EXPECT_FALSE(run.core->transfers().activeSecurityScopedFileURL());
    // The space in the name checks that the transfer gets a plain file path and not the URL's
    // percent-encoded form.
    run.screen->sendFile(QUrl::fromLocalFile("/tmp/report 1.pdf"));
    ASSERT_TRUE(run.core->transfers().activeSecurityScopedFileURL());
    EXPECT_EQ(run.core->transfers().activeSecurityScopedFileURL()->string(), "/tmp/report 1.pdf");
}

TEST(QtSessionScreen, TheHandleFollowsTheDragWithinTheLimitOfTheScreen) {
    ScreenRun run;
    run.screen->setScreenSize(1080, 700);
    run.screen->beginHandleDrag();
    // Updates carry the whole distance since the drag began, not a step: 50 and then 80 give 80,
    // not 130.
    run.screen->updateHandleDrag(50);
    run.screen->updateHandleDrag(80);
    EXPECT_DOUBLE_EQ(run.screen->handleOffset(), 80);
    // The offset is capped at 0.34 of the screen's height: 0.34 × 700 = 238, however far the
    // pointer goes.
    run.screen->updateHandleDrag(1000);
    EXPECT_DOUBLE_EQ(run.screen->handleOffset(), 238);
    run.screen->endHandleDrag();
    // A smaller screen applies the cap again even though the drag is over: 238 falls to 0.34 × 460
    // = 156.4. The width is unchanged, so the compact layout checked below is reached through the
    // height.
    run.screen->setScreenSize(1080, 460);
    EXPECT_DOUBLE_EQ(run.screen->handleOffset(), 0.34 * 460);
    EXPECT_TRUE(run.screen->isCompactLayout());
    EXPECT_EQ(run.screen->handleTapWidth(), 40);
}

}  // namespace
}  // namespace kx
