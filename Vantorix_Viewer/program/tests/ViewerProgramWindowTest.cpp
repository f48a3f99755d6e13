// The programs' viewer window over a core on fakes with the real language manager: a language
// change retranslates and mirrors the open window without reopening it, a close ends the
// session it shows and only hides the window, and the add-device dialog's link opens the host's
// download page through the program's web-page port.

// Before any Qt header: the fakes have a member named like Qt's "emit" keyword.
#include "Vantorix_Viewer/ui/tests/ViewerCoreOnFakes.hpp"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include <string>
#include <vector>

#include "Vantorix_Host/AppLanguageManager.hpp"
#include "Vantorix_Host/L10n.hpp"
#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Host/presentation/NetworkQualityLevel.hpp"
#include "Vantorix_Host/ui/tests/QtWindowTesting.hpp"
#include "Vantorix_Viewer/program/ViewerProgramWindow.hpp"
#include "Vantorix_Viewer/ui/ViewerAppModel.hpp"

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

namespace kx {
namespace {

struct RecordingOpener final : URLOpener {
    bool open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

using test::findItem;

struct WindowRun {
    WindowRun() {
        window.showOrFront();
        settle();
    }
    ~WindowRun() { L10n::setActiveBundle(nullptr, "zh-Hans"); }

    void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            fakes.executor.runReady();
        }
    }
    QQuickWindow* shown() const { return window.window(); }
    QQuickItem* item(const QString& name) const {
        return findItem(window.window()->contentItem(), name);
    }

    QGuiApplication& app = test::windowTestApplication();
    test::ViewerCoreOnFakes fakes;
    InMemorySettingsStore settings;
    AppLanguageManager languages{settings, KX_TRANSLATIONS_SOURCE_DIR,
                                 [] { return std::vector<std::string>{"zh_CN"}; }};
    QQmlEngine engine;
    RecordingOpener opener;
    ViewerProgramWindow window{engine, *fakes.core, fakes.executor, languages, &opener};
};

TEST(ViewerProgramWindow, ALanguageChangeRetranslatesAndMirrorsTheOpenWindow) {
    WindowRun run;
    QQuickWindow* window = run.shown();
    ASSERT_NE(window, nullptr);
    QQuickItem* title = run.item("listTitle");
    ASSERT_NE(title, nullptr);
    auto titleX = [&] { return title->mapToScene(QPointF(0, 0)).x(); };
    EXPECT_EQ(title->property("text").toString(), "我的 Mac");
    EXPECT_LT(titleX(), window->width() / 2);

    struct Step {
        AppLanguage language;
        bool rightToLeft;
        QString title;  // Arabic has no table yet: the Chinese key shows
    };
    for (const Step& step :
         {Step{AppLanguage::ar, true, "我的 Mac"}, Step{AppLanguage::en, false, "My Computer"},
          Step{AppLanguage::zhHant, false, "我的電腦"}}) {
        run.languages.setSelectedLanguage(step.language);
        run.settle();
        EXPECT_EQ(run.shown(), window) << "the window was made again";
        EXPECT_EQ(window->property("rightToLeft").toBool(), step.rightToLeft);
        EXPECT_EQ(title->property("text").toString(), step.title);
        EXPECT_EQ(titleX() > window->width() / 2, step.rightToLeft);
    }
}

TEST(ViewerProgramWindow, AClosedWindowEndsItsSessionAndIsKept) {
    WindowRun run;
    QQuickWindow* window = run.shown();
    QSignalSpy closed(&run.window, &ViewerProgramWindow::closed);
    run.fakes.core->state().setIsShowingSession(true);
    run.settle();
    window->close();
    run.settle();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_TRUE(closed.at(0).at(0).toBool());
    EXPECT_FALSE(run.fakes.core->state().isShowingSession());
    EXPECT_FALSE(window->isVisible());
    run.window.showOrFront();
    EXPECT_EQ(run.shown(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST(ViewerProgramWindow, TheAddDeviceLinkOpensTheHostDownloadPage) {
    WindowRun run;
    run.window.model().beginAddDevice();
    run.settle();
    test::click(*run.shown(), "hostDownloadLink");
    run.settle();
    EXPECT_EQ(run.opener.opened, std::vector<std::string>{hostDownloadURL()});
}

}  // namespace
}  // namespace kx
