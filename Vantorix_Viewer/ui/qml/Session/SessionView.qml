import QtQuick
import QtQuick.Window
import QtQuick.Dialogs
import Vantorix.Viewer.UI

// The session screen: from bottom to top the backdrop, the video canvas with the local input
// layer, the drawer handle, the banner column, the drawer, the dialog and the overlay. The
// screen's own state and every rule live in `screen` (the window model's session object);
// this file draws and binds. Changes that follow liveness fade over 0.22 s.
Item {
    id: root
    property var app
    readonly property var screen: app.session
    readonly property bool live: screen.isSessionLive
    readonly property int liveFadeMs: 220
    readonly property alias filePicker: picker

    // A file chosen in the picker goes to the transfer.
    function filePicked(file) {
        screen.showFileImporter = false
        screen.sendFile(file)
    }

    // Escape and every other key stay on this screen; the input layer takes what it sends.
    Keys.onPressed: event => event.accepted = true
    onVisibleChanged: if (visible) forceActiveFocus()
    onWidthChanged: screen.setScreenSize(width, height)
    onHeightChanged: screen.setScreenSize(width, height)
    Component.onCompleted: {
        screen.setScreenSize(width, height)
        forceActiveFocus()
    }

    // A hidden or minimised window counts as the background.
    Connections {
        target: root.Window.window
        function onVisibilityChanged() {
            root.screen.windowVisibilityChanged(root.Window.window.visibility)
        }
    }

    Rectangle {
        objectName: "sessionBackdrop"
        anchors.fill: parent
        color: Qt.rgba(10 / 255, 17 / 255, 34 / 255, 1)
    }

    Item {
        id: canvas
        objectName: "videoCanvas"
        anchors.fill: parent
        clip: true
        RemoteVideoItem {
            id: video
            objectName: "remoteVideo"
            anchors.fill: parent
            source: root.screen.videoSource
            videoSize: root.screen.remoteVideoSize
            zoom: root.screen.zoomScale
            panX: root.screen.panX
            panY: root.screen.panY
            fillScreen: root.screen.fillScreen
            onActiveViewportSizeChanged: root.screen.setActiveViewportSize(activeViewportSize)
        }
        SessionInputLayer {
            objectName: "inputLayer"
            app: root.app
            screen: root.screen
            inputDisabled: root.screen.inputDisabled
            anchors.fill: canvas
        }
    }

    SessionHandle {
        objectName: "drawerHandle"
        z: 50
        anchors.fill: parent
        app: root.app
        screen: root.screen
        shown: root.live && root.screen.activePanel === ""
        fadeMs: root.liveFadeMs
        onTapped: drawer.go("home", drawer.handleMs)
    }

    SessionBannerStack {
        objectName: "bannerColumn"
        z: 52
        anchors.top: parent.top
        anchors.topMargin: 12
        width: parent.width
        screen: root.screen
        behind: canvas
        opacity: root.live ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: root.liveFadeMs; easing.type: Easing.OutQuad } }
    }

    SessionDrawer {
        id: drawer
        objectName: "drawer"
        z: 60
        anchors.fill: parent
        app: root.app
        screen: root.screen
        behind: canvas
    }

    SessionDialogHost {
        objectName: "dialogHost"
        z: 80
        anchors.fill: parent
        app: root.app
        screen: root.screen
        behind: canvas
    }

    SessionOverlay {
        objectName: "sessionOverlay"
        z: 90
        anchors.fill: parent
        screen: root.screen
        behind: canvas
        opacity: root.live ? 0 : 1
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: root.liveFadeMs; easing.type: Easing.OutQuad } }
    }

    // One file of any type; its local path goes to the transfer, a cancel does nothing.
    FileDialog {
        id: picker
        objectName: "filePicker"
        fileMode: FileDialog.OpenFile
        readonly property bool wanted: root.screen.showFileImporter
        onWantedChanged: if (wanted) open()
        onAccepted: root.filePicked(selectedFile)
        onRejected: root.screen.showFileImporter = false
    }
}
