import QtQuick
import Vantorix.Viewer.UI

// The button below the drawer's header while this Mac's microphone is sent: a tap turns it off.
// It stays in place above every panel's content, outside the scroll area.
ViewerPressButtonStyle {
    id: root
    property var app
    readonly property var drawer: app.drawer
    objectName: "drawerMicButton"
    visible: drawer.isMicEnabled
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
