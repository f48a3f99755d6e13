import QtQuick
import Vantorix.Viewer.UI

// The removal's confirmation; the dialog closes when the removal returns, if still shown.
Column {
    id: root
    property var model
    spacing: 14
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: root.model ? qsTr("将从本机移除「%@」。再次连接需要重新配对。").replace("%@", root.model.selectedName) : ""
        font.pixelSize: 15
        color: Qt.rgba(198 / 255, 204 / 255, 210 / 255, 1)
    }
    ViewerDangerButton {
        objectName: "confirmRemoveButton"
        width: parent.width
        title: "确认移除"
        onClicked: root.model.confirmRemove()
    }
}
