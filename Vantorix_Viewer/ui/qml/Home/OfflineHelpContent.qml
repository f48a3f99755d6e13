import QtQuick
import Vantorix.Viewer.UI

// Why the host cannot be connected now, with a try anyway.
Column {
    id: root
    property var model
    spacing: 12
    Text {
        objectName: "offlineReason"
        width: parent.width
        wrapMode: Text.Wrap
        text: root.model ? root.model.offlineReason : ""
        font.pixelSize: 15
        color: Qt.rgba(198 / 255, 204 / 255, 210 / 255, 1)
    }
    ViewerPrimaryButton {
        objectName: "connectAnywayButton"
        width: parent.width
        title: "仍尝试连接"
        onClicked: root.model.connectAnyway()
    }
    ViewerSecondaryButton {
        width: parent.width
        title: "知道了"
        onClicked: root.model.closeModal()
    }
}
