/*
 * Drives the snapshot writer with live windows and reads back the files it leaves in a temporary
 * folder. One test watches a QML window whose view signature and popup change, the other a widget
 * popup that is hidden and shown again. Both wait on the running event loop through a helper that
 * polls the folder, then compare the whole list of grabs, so a surplus grab fails a test as much
 * as a missing one. The JSON beside a PNG is checked for the names of items on show.
 */
#include "Vantorix_Host/ui/WindowSnapshots.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

namespace kx {
namespace {

QApplication& application() {
    // Qt keeps using argc and argv for as long as the application object lives, so they are static
    // rather than locals of the first call.
    static int argc = 1;
    static char name[] = "kx_window_snapshots_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        made->setQuitOnLastWindowClosed(false);
        return made;
    }();
    return *app;
}

// The grabs' PNG names in the folder, in order, without their number.
std::vector<std::string> grabs(const QString& folder) {
    std::vector<std::string> names;
    for (const QString& file : QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name)) {
        // Files ending in -screen.png are left out, so the counts in the tests cover the other
        // grabs only.
        if (file.endsWith("-screen.png")) continue;
        // Keeps all after the first dash: 000003-main-page-menu.png becomes main-page-menu.png.
        // The zero-padded number has already put the files in the order they were made.
        names.push_back(file.section(QLatin1Char('-'), 1).toStdString());
    }
    return names;
}

// Waits until the folder holds `count` grabs, and some more for a grab that should not come.
std::vector<std::string> settled(const QString& folder, std::size_t count) {
    (void)QTest::qWaitFor([&] { return grabs(folder).size() >= count; }, 5000);
    // This wait runs even when the count was reached at once or the five seconds ran out; the
    // caller's comparison then reports what is there.
    QTest::qWait(500);
    return grabs(folder);
}

// Members are built in the order declared and destroyed in reverse, so the engine goes before the
// temporary folder is deleted.
class WindowSnapshotsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = dir_.path() + "/snapshots";
    }
    QApplication& app_ = application();  // before the engine
    QTemporaryDir dir_;
    QString folder_;
    QQmlEngine engine_;
};

// A window with a popup (a menu) of its own.
constexpr char windowWithPopup[] = R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 200; height: 120; visible: true
    property alias popup: menu
    Text { objectName: "label"; text: "hello" }
    Popup { id: menu; width: 80; height: 40; Text { objectName: "menuRow"; text: "row" } }
}
)";

TEST_F(WindowSnapshotsTest, GrabsAWindowOnChangesOfItsViewAndItsPopups) {
    QQmlComponent component(&engine_);
    component.setData(windowWithPopup, QUrl("qrc:/test/WindowWithPopup.qml"));
    std::unique_ptr<QObject> made(component.create());
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();

    WindowSnapshots snapshots(folder_);
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(folder_).permissions() & others)
        << "grabs may show secrets: the folder is the user's alone";
    // The view callback reads this variable by reference. Changing it alters the signature but not
    // the page name, which is why the second grab is again called main-page.png.
    QString status = "one";
    snapshots.watch(window, "main", [&] {
        return WindowSnapshots::View{
            QString("page") + (WindowSnapshots::showsPopup(*window) ? "-menu" : ""), status};
    });
    EXPECT_EQ(settled(folder_, 1), std::vector<std::string>{"main-page.png"});

    // Looking again without a change grabs nothing; a changed signature does.
    snapshots.schedule();
    QTest::qWait(700);
    EXPECT_EQ(grabs(folder_).size(), 1u);
    status = "two";
    snapshots.schedule();
    EXPECT_EQ(settled(folder_, 2), (std::vector<std::string>{"main-page.png", "main-page.png"}));

    // The popup opening and closing are changes found without being told.
    QMetaObject::invokeMethod(window->property("popup").value<QObject*>(), "open");
    EXPECT_TRUE(WindowSnapshots::showsPopup(*window));
    EXPECT_EQ(settled(folder_, 3).back(), "main-page-menu.png");
    QMetaObject::invokeMethod(window->property("popup").value<QObject*>(), "close");
    EXPECT_EQ(settled(folder_, 4).back(), "main-page.png");

    // The third grab is the one made with the popup open. If its JSON is missing, value(0) gives
    // an empty string and the assertion stops the test before a file is opened.
    const QString json = QDir(folder_).entryList({"000003-main-page-menu.json"}).value(0);
    ASSERT_FALSE(json.isEmpty());
    QFile file(folder_ + "/" + json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray described = file.readAll();
    EXPECT_TRUE(described.contains("\"menuRow\"")) << described.toStdString();
    EXPECT_TRUE(described.contains("\"what\": \"page-menu\"")) << described.toStdString();
}

TEST_F(WindowSnapshotsTest, GrabsAWidgetPopupOnEachOpening) {
    // Declared before the snapshots object, so the watched widget is still alive when that object
    // is destroyed at the end of the test.
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&popup);
    auto* view = new QQuickWidget(&engine_, &popup);
    view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    QQmlComponent component(&engine_);
    component.setData(R"(
import QtQuick
Rectangle { width: 120; height: 60; Text { objectName: "stopButton"; text: "stop" } }
)",
                      QUrl("qrc:/test/Popover.qml"));
    QObject* root = component.create();
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    view->setContent(QUrl("qrc:/test/Popover.qml"), &component, root);
    layout->addWidget(view);

    WindowSnapshots snapshots(folder_);
    // Name and signature are constant here, so the second grab can only come from the popup being
    // shown again.
    snapshots.watch(&popup, "popover", [] { return WindowSnapshots::View{"idle", "same"}; });
    QTest::qWait(500);
    EXPECT_TRUE(grabs(folder_).empty()) << "a hidden popup is no grab";

    popup.show();
    EXPECT_EQ(settled(folder_, 1), std::vector<std::string>{"popover-idle.png"});
    // Shown again with nothing else changed, it is grabbed again.
    popup.hide();
    popup.show();
    EXPECT_EQ(settled(folder_, 2),
              (std::vector<std::string>{"popover-idle.png", "popover-idle.png"}));

    QFile file(folder_ + "/000002-popover-idle.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"stopButton\""));
    popup.hide();
}

}  // namespace
}  // namespace kx
