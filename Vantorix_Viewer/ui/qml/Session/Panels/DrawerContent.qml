import QtQuick
import Vantorix.Viewer.UI

// What the drawer's scroll area holds: the microphone button while the microphone is sent, then
// the open panel's content.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "drawerContent"
    width: parent ? parent.width : 328
    bottomPadding: 20

    Item {
        visible: root.drawer.isMicEnabled
        width: root.width
        height: micButton.height + 10
        ViewerPressButtonStyle {
            id: micButton
            objectName: "drawerMicButton"
            width: parent.width
            implicitHeight: Math.max(42, micLine.implicitHeight)
            pressedScale: 0.95
            pressedOpacity: 0.84
            veilRadius: 10
            onClicked: root.drawer.turnMicrophoneOff()
            background: Rectangle {
                radius: 10
                color: Qt.rgba(1.0, 0.74, 0.27, 0.15)
            }
            contentItem: Item {
                Row {
                    id: micLine
                    anchors.centerIn: parent
                    spacing: 6
                    ViewerSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "mic.fill"
                        size: 14
                        color: ViewerPalette.warningText
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("麦克风已开启 · 点击关闭")
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ViewerPalette.warningText
                    }
                }
            }
        }
    }

    Loader {
        objectName: "panelLoader"
        width: root.width
        sourceComponent: {
            switch (root.screen.activePanel) {
            case "home": return home
            case "display": return display
            case "input": return input
            case "audio": return audio
            case "clipboard": return clipboard
            case "files": return files
            case "details": return details
            case "keyboard": return keyboard
            }
            return null
        }
    }

    Component { id: home; DrawerHomePanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: display; DrawerDisplayPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: input; DrawerInputPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: audio; DrawerAudioPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: clipboard; DrawerClipboardPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: files; DrawerFilesPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: details; DrawerDetailsPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: keyboard; DrawerKeyboardPanel { app: root.app; screen: root.screen; width: root.width } }
}
