import QtQuick
import Vantorix.Viewer.UI

// The session as a full-window layer until the session screen exists: its phase, its error
// and "断开连接", the only way out (Escape and outside clicks do nothing).
Rectangle {
    id: root
    property var model
    color: "black"
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true }
    Keys.onPressed: event => event.accepted = true
    onVisibleChanged: if (visible) forceActiveFocus()

    Column {
        anchors.centerIn: parent
        spacing: 16
        Text {
            objectName: "sessionPhase"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.sessionPhase
            font.pixelSize: 18
            color: ViewerPalette.textPrimary
        }
        Text {
            objectName: "sessionError"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: text !== ""
            text: root.model.sessionErrorText
            font.pixelSize: 14
            color: ViewerPalette.danger
        }
        ViewerDangerButton {
            objectName: "disconnectButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 220
            title: "断开连接"
            onClicked: root.model.disconnect()
        }
    }
}
