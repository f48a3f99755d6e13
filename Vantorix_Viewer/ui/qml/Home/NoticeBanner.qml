import QtQuick
import Vantorix.Viewer.UI

// The notice at the top edge (automatic reconnection); stays until closed or cleared.
Rectangle {
    id: root
    property var model
    height: row.implicitHeight + 20
    radius: 14
    color: ViewerPalette.modalSurface
    border.width: 1
    border.color: Qt.rgba(255 / 255, 191 / 255, 76 / 255, 0.35)
    Row {
        id: row
        x: 14
        width: parent.width - 28
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        ViewerSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "wifi.exclamationmark"
            size: 14
            color: ViewerPalette.warning
        }
        Text {
            objectName: "noticeText"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 14 - 26 - 20
            text: root.model.noticeBanner
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.Medium
            color: ViewerPalette.textPrimary
        }
        ViewerPressButtonStyle {
            objectName: "noticeClose"
            anchors.verticalCenter: parent.verticalCenter
            width: 26
            height: 26
            contentItem: Item {
                ViewerSymbol { anchors.centerIn: parent; name: "xmark"; size: 12; color: ViewerPalette.textSecondary }
            }
            onClicked: root.model.dismissNotice()
        }
    }
}
