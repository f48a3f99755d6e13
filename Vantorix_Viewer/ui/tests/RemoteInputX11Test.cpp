// The session screen's input layer in a real window on a private X server, driven by XTest as
// a person's keyboard and mouse would: the port calls it makes, Caps Lock from the server, the
// release of what is held when focus goes, the keyboard grab against another client's and the
// trackpad mode's captured pointer.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlPropertyMap>
#include <QQuickWindow>
#include <QTest>
#include <QtPlugin>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "Vantorix_Host/SettingsStore.hpp"
#include "Vantorix_Viewer/core/input/tests/RecordingInputPort.hpp"
#include "Vantorix_Viewer/ui/QtSessionInput.hpp"
#include "Vantorix_Viewer/ui/RemoteInputOverlayItem.hpp"
#include "Vantorix_Viewer/ui/ViewerUi.hpp"
#include "testsupport/PrivateXServer.hpp"

// After Qt's headers: Xlib defines None, Bool, KeyPress and more as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

Q_IMPORT_QML_PLUGIN(Vantorix_Host_UIPlugin)
Q_IMPORT_QML_PLUGIN(Vantorix_Viewer_UIPlugin)

namespace kx {
namespace {

using Calls = std::vector<std::string>;

constexpr char windowQml[] = R"(
import QtQuick
import QtQuick.Window
import Vantorix.Viewer.UI
Window {
    x: 0; y: 0; width: 400; height: 300
    property alias layer: layer
    SessionInputLayer { id: layer; anchors.fill: parent; app: appModel; screen: null }
}
)";

// Another client of the server: a window of its own that can take the focus and try a grab.
struct OtherClient {
    OtherClient() : display(XOpenDisplay(nullptr)) {
        window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 500, 0, 100, 100, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~OtherClient() { XCloseDisplay(display); }
    void takeFocus() {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
    }
    // Whether its keyboard grab succeeds; one that does is let go again.
    bool grabKeyboard() {
        const int status =
            XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return status == GrabSuccess;
    }
    Display* display;
    Window window;
};

// The viewer window with the input layer over a live session, a recording port behind it, and
// XTest on a connection of the test's own.
struct LayerWindow {
    explicit LayerWindow(bool trackpad = false) {
        state.setSessionPhase(ViewerSessionPhase::of(ViewerSessionPhase::Case::inputReady));
        if (trackpad) state.setInputMode(ViewerInputMode::trackpad);
        app.insert("sessionInput", QVariant::fromValue(&input));
        ViewerUi::install(&engine);
        engine.rootContext()->setContextProperty("appModel", &app);
        QQmlComponent component(&engine);
        component.setData(windowQml, QUrl("qrc:/kx-test/InputWindow.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        layer = window->property("layer").value<QQuickItem*>();
        overlay = layer->findChild<RemoteInputOverlayItem*>("remoteInputOverlay");
        x = XOpenDisplay(nullptr);
        // The pointer starts outside the window: its first move into it is the first move.
        moveTo(700, 700);
        window->show();
        window->requestActivate();
        ready = QTest::qWaitForWindowActive(window.get()) &&
                QTest::qWaitFor([&] { return overlay->hasActiveFocus(); });
        port.calls.clear();
    }
    ~LayerWindow() {
        if (x) XCloseDisplay(x);
        window.reset();
    }

    unsigned keycode(KeySym sym) const { return XKeysymToKeycode(x, sym); }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(x, keycode(sym), down, CurrentTime);
        XSync(x, False);
    }
    // The focus back in the window, as a window manager gives it on a click.
    void focusWindow() {
        XSetInputFocus(x, window->winId(), RevertToParent, CurrentTime);
        XSync(x, False);
    }
    void moveTo(int px, int py) {
        XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
        XSync(x, False);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(x, b, down, CurrentTime);
        XSync(x, False);
    }
    void click(unsigned b) {
        button(b, true);
        button(b, false);
    }
    // Waits until the port has seen `count` calls in all.
    bool calls(std::size_t count) {
        return QTest::qWaitFor([&] { return port.calls.size() >= count; }, 3000);
    }
    bool lastCallIs(const std::string& call) {
        return QTest::qWaitFor([&] { return !port.calls.empty() && port.calls.back() == call; },
                               3000);
    }
    std::pair<int, int> pointer() const {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }

    InMemorySettingsStore settings;
    ViewerAppState state{settings, "wss://default.test/v1/ws"};
    test::RecordingInputPort port;
    QtSessionInput input{state, port};
    QQmlPropertyMap app;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* layer = nullptr;
    RemoteInputOverlayItem* overlay = nullptr;
    bool ready = false;
    Display* x = nullptr;
};

// The picture (200 × 100) fills the 400 × 300 window's width, from y 50 to 250.
TEST(RemoteInputX11, ARealWindowGivesTheTranslatorsCalls) {
    LayerWindow w;
    ASSERT_TRUE(w.ready);
    EXPECT_EQ(w.state.activeViewportSize(), (VideoSize{400, 300}));
    w.moveTo(100, 150);
    ASSERT_TRUE(w.calls(1));
    w.click(1);
    w.click(3);
    w.click(2);  // middle, back and forward are dropped
    w.click(8);
    w.click(9);
    w.click(4);  // one wheel notch up
    ASSERT_TRUE(w.calls(6));
    w.key(XK_a, true);
    w.key(XK_a, false);
    ASSERT_TRUE(w.calls(10));
    // Shift-click: the modifier state before the click and after it, in order.
    w.moveTo(300, 250);
    ASSERT_TRUE(w.calls(11));
    w.key(XK_Shift_L, true);
    ASSERT_TRUE(w.calls(12));
    w.click(1);
    ASSERT_TRUE(w.calls(14));
    w.key(XK_Shift_L, false);
    ASSERT_TRUE(w.calls(15));
    w.click(1);  // the second click of a double click
    ASSERT_TRUE(w.calls(17));
    EXPECT_EQ(w.port.calls, (Calls{
                                "move #2 0.25,0.5",
                                "left down 0.25,0.5 x1",
                                "left up 0.25,0.5 x1",
                                "right down 0.25,0.5 x1",
                                "right up 0.25,0.5 x1",
                                "scroll 0,1 line none",
                                "mods",
                                "key 4 down",
                                "key 4 up",
                                "mods",
                                "move #3 0.75,1",
                                "mods shift",
                                "left down 0.75,1 x1",
                                "left up 0.75,1 x1",
                                "mods",
                                "left down 0.75,1 x2",
                                "left up 0.75,1 x2",
                            }));
}

TEST(RemoteInputX11, TabStaysWithTheLayerAndAHeldKeyRepeatsOnlyItsPresses) {
    LayerWindow w;
    ASSERT_TRUE(w.ready);
    w.key(XK_Tab, true);
    w.key(XK_Tab, false);
    ASSERT_TRUE(w.calls(4));
    EXPECT_TRUE(w.overlay->hasActiveFocus());
    // The server repeats a held key after 100 ms, every 20 ms.
    XkbSetAutoRepeatRate(w.x, XkbUseCoreKbd, 100, 20);
    XSync(w.x, False);
    w.key(XK_a, true);
    ASSERT_TRUE(w.calls(4 + 2 * 4));  // the first press and three repeats, each with its state
    w.key(XK_a, false);
    ASSERT_TRUE(w.lastCallIs("mods"));
    XkbSetAutoRepeatRate(w.x, XkbUseCoreKbd, 660, 40);
    XSync(w.x, False);
    const Calls& c = w.port.calls;
    EXPECT_EQ(Calls(c.begin(), c.begin() + 6),
              (Calls{"mods", "key 43 down", "key 43 up", "mods", "mods", "key 4 down"}));
    EXPECT_EQ(Calls(c.end() - 2, c.end()), (Calls{"key 4 up", "mods"}));
    for (auto it = c.begin() + 6; it != c.end() - 2; it += 2) {
        EXPECT_EQ(*it, "mods");
        EXPECT_EQ(*(it + 1), "key 4 down");
    }
}

TEST(RemoteInputX11, AltAndSuperGoOutAsOptionAndCommandStates) {
    LayerWindow w;
    ASSERT_TRUE(w.ready);
    for (KeySym sym : {XK_Alt_L, XK_Super_L}) {
        w.key(sym, true);
        w.key(sym, false);
    }
    ASSERT_TRUE(w.calls(4));
    EXPECT_EQ(w.port.calls, (Calls{"mods option", "mods", "mods command", "mods"}));
}

TEST(RemoteInputX11, CapsLockComesFromTheServer) {
    LayerWindow w;
    ASSERT_TRUE(w.ready);
    w.key(XK_Caps_Lock, true);
    ASSERT_TRUE(w.calls(1));
    w.key(XK_Caps_Lock, false);
    ASSERT_TRUE(w.calls(2));
    w.key(XK_a, true);
    w.key(XK_a, false);
    ASSERT_TRUE(w.calls(6));
    w.key(XK_Caps_Lock, true);  // unlocks on its release
    ASSERT_TRUE(w.calls(7));
    w.key(XK_Caps_Lock, false);
    ASSERT_TRUE(w.calls(8));
    EXPECT_EQ(w.port.calls, (Calls{"mods caps", "mods caps", "mods caps", "key 4 down", "key 4 up",
                                   "mods caps", "mods caps", "mods"}));
}

TEST(RemoteInputX11, WhatIsHeldIsReleasedWhenTheLayerCanNoLongerSeeItsRelease) {
    struct Case {
        const char* what;
        std::function<void(LayerWindow&, OtherClient&)> act;
        const char* last;
    };
    const Case cases[] = {
        {"focus moves to another window", [](LayerWindow&, OtherClient& o) { o.takeFocus(); },
         "releaseAll"},
        {"a dialog disables input",
         [](LayerWindow& w, OtherClient&) { w.layer->setProperty("inputDisabled", true); },
         "releaseAll"},
        {"the app lock covers the session",
         [](LayerWindow& w, OtherClient&) { w.state.setIsAppLocked(true); }, "releaseAll"},
        {"the window is hidden", [](LayerWindow& w, OtherClient&) { w.window->hide(); },
         "background"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OtherClient other;
        LayerWindow w;
        ASSERT_TRUE(w.ready);
        w.key(XK_a, true);
        ASSERT_TRUE(w.lastCallIs("key 4 down"));
        c.act(w, other);
        EXPECT_TRUE(w.lastCallIs(c.last)) << ::testing::PrintToString(w.port.calls);
        w.key(XK_a, false);
    }
}

TEST(RemoteInputX11, TheGrabKeepsTheKeyboardUntilFocusGoesOrTheChord) {
    OtherClient other;
    LayerWindow w;
    ASSERT_TRUE(w.ready);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay->keyboardGrabbed(); }));
    EXPECT_FALSE(other.grabKeyboard());
    // Focus loss lets go at once.
    other.takeFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.overlay->keyboardGrabbed(); }));
    EXPECT_TRUE(other.grabKeyboard());
    // Focus back takes it again.
    w.focusWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay->keyboardGrabbed(); }));
    EXPECT_FALSE(other.grabKeyboard());
    // A dialog, and the end of liveness, let go too.
    w.layer->setProperty("inputDisabled", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.overlay->keyboardGrabbed(); }));
    EXPECT_TRUE(other.grabKeyboard());
    w.layer->setProperty("inputDisabled", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay->keyboardGrabbed(); }));
    w.state.setSessionErrorText(std::string("gone"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.overlay->keyboardGrabbed(); }));
    EXPECT_TRUE(other.grabKeyboard());
    w.state.setSessionErrorText(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay->keyboardGrabbed(); }));
    // Control and Alt pressed together and released give it back until the next click.
    w.key(XK_Control_L, true);
    w.key(XK_Alt_L, true);
    w.key(XK_Alt_L, false);
    w.key(XK_Control_L, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay->releasedByChord(); }));
    EXPECT_FALSE(w.overlay->keyboardGrabbed());
    EXPECT_TRUE(other.grabKeyboard());
    w.moveTo(200, 150);
    w.click(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay->keyboardGrabbed(); }));
    EXPECT_FALSE(other.grabKeyboard());
}

TEST(RemoteInputX11, TrackpadModeMovesTheVirtualCursorByRawMotionWithThePointerConfined) {
    LayerWindow w(true);
    ASSERT_TRUE(w.ready);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.overlay->pointerCaptured(); }));
    // 30 device units right: gain 2.53 over the picture's 400 points.
    XTestFakeRelativeMotionEvent(w.x, 30, 0, CurrentTime);
    XSync(w.x, False);
    ASSERT_TRUE(w.calls(1));
    EXPECT_EQ(w.port.calls, (Calls{"move #2 0.68975,0.5"}));
    EXPECT_NEAR(w.overlay->virtualCursor().x(), 0.68975 * 400, 1e-6);
    EXPECT_NEAR(w.overlay->virtualCursor().y(), 150, 1e-6);
    // The virtual cursor is drawn there: the classic arrow's black fill below its tip, the
    // window's white beside it. The pictures stay beside the test program for a person to see.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return w.layer->findChild<QQuickItem*>("virtualCursor")->property("x").toDouble() > 200;
    }));
    const QImage shot = w.window->grabWindow();
    const QString folder = QCoreApplication::applicationDirPath() + "/";
    shot.save(folder + "input-virtual-cursor-classic.png");
    const QPoint tip = w.overlay->virtualCursor().toPoint();
    EXPECT_LT(qGray(shot.pixel(tip + QPoint(2, 8))), 60);
    EXPECT_GT(qGray(shot.pixel(tip + QPoint(-6, 8))), 200);
    w.state.setCursorStyle(VirtualCursorStyle::largeMac);
    QTest::qWait(50);
    w.window->grabWindow().save(folder + "input-virtual-cursor-large.png");
    // A long movement takes the virtual cursor to the picture's corner while the pointer stays
    // within the canvas; a click lands at the virtual cursor.
    XTestFakeRelativeMotionEvent(w.x, 800, 700, CurrentTime);
    XSync(w.x, False);
    ASSERT_TRUE(w.calls(2));
    const auto [px, py] = w.pointer();
    EXPECT_LT(px, 400);
    EXPECT_LT(py, 300);
    w.click(1);
    ASSERT_TRUE(w.calls(4));
    EXPECT_EQ(w.port.calls,
              (Calls{"move #2 0.68975,0.5", "move #3 1,1", "left down 1,1 x1", "left up 1,1 x1"}));
    // The chord frees it.
    w.key(XK_Control_L, true);
    w.key(XK_Alt_L, true);
    w.key(XK_Control_L, false);
    w.key(XK_Alt_L, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.overlay->pointerCaptured(); }));
    w.moveTo(1000, 900);
    EXPECT_EQ(w.pointer(), (std::pair<int, int>(1000, 900)));
}

}  // namespace
}  // namespace kx

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    kx::testing::PrivateXServer xvfb("1280x1024x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    char runtime[] = "/tmp/kx-input-x11-XXXXXX";  // private, 0700
    if (mkdtemp(runtime)) setenv("XDG_RUNTIME_DIR", runtime, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 0;
    {
        QGuiApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    rmdir(runtime);
    return status;
}
