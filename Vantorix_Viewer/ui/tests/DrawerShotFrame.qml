import QtQuick
import Vantorix.Viewer.UI

// A drawer-sized frame for pictures of the drawer's pieces: the header's title block and close
// button, the microphone button and the content in a 368-point glass panel over a dark
// backdrop, and the handle face in both sizes beside it.
Rectangle {
    id: root
    property var app
    property alias screen: screenState
    width: 368 + 120
    height: 1000
    color: "#0a1122"

    QtObject {
        id: screenState
        property string activePanel: "home"
        property string activeModal: ""
        property bool showFileImporter: false
        property string manualClipboardDraft: ""
        property string keyboardTextDraft: ""
        property bool isCompactLayout: false
    }
    Rectangle {
        // A stand-in for the remote picture behind the glass.
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: "#23406a" }
            GradientStop { position: 1; color: "#10202f" }
        }
    }
    Column {
        x: 24
        y: 40
        spacing: 30
        DrawerHandleFace { app: root.app; screen: screenState; compact: false }
        DrawerHandleFace { app: root.app; screen: screenState; compact: true }
    }
    Item {
        id: panel
        x: 120
        width: 368
        height: parent.height
        ViewerGlassBackground { glassOpacity: 0.38; radius: 26 }
        Row {
            id: header
            x: 20
            y: 16
            width: parent.width - 40
            height: 38
            spacing: 8
            ViewerIconButton {
                visible: screenState.activePanel !== "home"
                systemImage: "chevron.backward"
                size: 38
            }
            DrawerTitleBlock {
                app: root.app
                screen: screenState
                anchors.verticalCenter: parent.verticalCenter
                width: header.width - 46 - (screenState.activePanel !== "home" ? 46 : 0)
            }
            ViewerIconButton { systemImage: "xmark"; size: 38 }
        }
        DrawerMicButton {
            id: mic
            app: root.app
            x: 20
            y: header.y + header.height + 10
            width: parent.width - 40
        }
        DrawerContent {
            app: root.app
            screen: screenState
            x: 20
            y: mic.visible ? mic.y + mic.height + 10 : mic.y
            width: parent.width - 40
        }
    }
}
