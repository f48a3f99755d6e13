import QtQuick
import QtQuick.Window
import Vantorix.Viewer.UI

// The viewer window: the home screen, the session screen over it while a session shows, and
// over everything the lock overlay while the viewer is locked. Mirrored for a right-to-left
// interface language, live.
Window {
    id: root
    property var model
    property var settingsModel: null
    property bool rightToLeft: false
    property string locale: "zh-Hans"
    objectName: "viewerWindow"
    title: "Vantorix"
    width: 1040
    height: 680
    minimumWidth: model && model.isShowingSession ? 1080 : 880
    minimumHeight: model && model.isShowingSession ? 700 : 580
    color: Qt.rgba(16 / 255, 19 / 255, 24 / 255, 1)
    onClosing: root.model.windowClosing()

    Item {
        id: content
        anchors.fill: parent
        LayoutMirroring.enabled: root.rightToLeft
        LayoutMirroring.childrenInherit: true

        HomeView {
            id: home
            objectName: "homeView"
            anchors.fill: parent
            model: root.model
            settingsModel: root.settingsModel
            rightToLeft: root.rightToLeft
            // Nothing under the lock takes input.
            enabled: !root.model.isAppLocked && !root.model.isShowingSession
        }
        Loader {
            objectName: "sessionLayer"
            anchors.fill: parent
            active: root.model.isShowingSession
            visible: active
            enabled: visible && !root.model.isAppLocked
            sourceComponent: SessionView { app: root.model }
        }
        LockOverlay {
            id: lock
            objectName: "lockOverlay"
            anchors.fill: parent
            model: root.model
            visible: root.model.isAppLocked
        }
    }
}
