import QtQuick
import Vantorix.Viewer.UI

// "正在连接…" with "重试" while the viewer has no signaling connection.
Item {
    id: root
    property var model
    implicitHeight: visible ? box.height + 10 : 0
    height: implicitHeight
    Rectangle {
        id: box
        width: parent.width
        height: row.implicitHeight + 18
        radius: 12
        color: Qt.rgba(1, 1, 1, 0.04)
        Row {
            id: row
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 28
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 7; height: 7; radius: 3.5
                color: ViewerPalette.warning
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 7 - retry.width - 16
                text: qsTr("正在连接…")
                font.pixelSize: 13
                color: ViewerPalette.textSecondary
            }
            ViewerPressButtonStyle {
                id: retry
                objectName: "retryButton"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: retryText.implicitWidth
                implicitHeight: retryText.implicitHeight
                contentItem: Text {
                    id: retryText
                    text: qsTr("重试")
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: ViewerPalette.accent
                }
                onClicked: root.model.restartSignaling()
            }
        }
    }
}
