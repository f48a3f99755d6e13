import QtQuick
import Vantorix.Viewer.UI

// The name editor: saved trimmed; a refused save keeps the dialog with a one-line error.
Column {
    id: root
    property var model
    spacing: 12
    Text {
        text: qsTr("设备名称")
        font.pixelSize: 14
        color: ViewerPalette.textSecondary
    }
    Rectangle {
        width: parent.width
        height: field.implicitHeight + 28
        radius: 12
        color: Qt.rgba(16 / 255, 19 / 255, 24 / 255, 0.65)
        border.width: 1
        border.color: ViewerPalette.divider
        TextInput {
            id: field
            objectName: "renameField"
            anchors.fill: parent
            anchors.margins: 14
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: 16
            color: ViewerPalette.textPrimary
            text: root.model ? root.model.renameDraft : ""
            onTextEdited: root.model.renameDraft = text
            Component.onCompleted: forceActiveFocus()
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: field.text.length === 0
                text: qsTr("例如：书房的 Mac mini")
                font.pixelSize: 16
                color: ViewerPalette.textSecondary
            }
        }
    }
    Text {
        objectName: "renameError"
        width: parent.width
        visible: root.model && root.model.renameError !== ""
        text: root.model ? root.model.renameError : ""
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 13
        color: ViewerPalette.danger
    }
    ViewerPrimaryButton {
        objectName: "saveButton"
        width: parent.width
        title: "保存"
        disabled: !root.model || !root.model.renameSavable
        onClicked: root.model.saveRename()
    }
}
