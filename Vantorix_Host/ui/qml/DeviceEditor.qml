import QtQuick
import Vantorix.Host.UI

// The device editor over the main window: the access and confirmation choices of one paired
// viewer with the note on its running session, or the confirmation of its removal. Nothing is
// stored until "save"; closing drops the choices.
HostModalOverlay {
    id: editor
    property var host

    title: editor.host.confirmRemoveEditing ? "移除这台设备？" : editor.host.editingName
    titleIsKey: editor.host.confirmRemoveEditing
    onClose: editor.host.closeEditor()

    // Settings.
    HostAccessEditor {
        objectName: "deviceAccessEditor"
        visible: !editor.host.confirmRemoveEditing
        width: parent.width
        inputPermissionGranted: editor.host.accessibilityGranted
        access: editor.host.editAccess
        trustedWithoutConfirm: editor.host.editTrusted
        onAccessEdited: (value) => editor.host.setEditAccess(value)
        onTrustedWithoutConfirmEdited: (value) => editor.host.setEditTrusted(value)
    }
    Text {
        objectName: "inSessionNote"
        visible: !editor.host.confirmRemoveEditing && editor.host.editorInSessionNote
        width: parent.width
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        text: qsTr("降为仅查看会立即停止输入。新增权限在下次连接生效。")
        color: HostPalette.warning
        font.pixelSize: 13
    }
    Item {
        visible: !editor.host.confirmRemoveEditing
        width: parent.width
        height: saveButton.height + 8
        HostFlatButton {
            objectName: "removeDeviceButton"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            title: "移除设备"
            tint: HostPalette.danger
            onAction: editor.host.setConfirmRemoveEditing(true)
        }
        HostPrimaryButton {
            id: saveButton
            objectName: "saveDeviceButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            title: "保存"
            onAction: editor.host.saveDeviceEdits()
        }
    }

    // Removal confirmation.
    Text {
        objectName: "removeText"
        visible: editor.host.confirmRemoveEditing
        width: parent.width
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        textFormat: Text.PlainText
        text: editor.host.editorRemoveText
        color: HostPalette.textSecondary
        font.pixelSize: 14
    }
    Item {
        visible: editor.host.confirmRemoveEditing
        width: parent.width
        height: revokeButton.height + 6
        HostSoftButton {
            objectName: "cancelRemoveButton"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            title: "取消"
            tint: HostPalette.textPrimary
            bg: HostPalette.softFill
            onAction: editor.host.setConfirmRemoveEditing(false)
        }
        HostDangerButton {
            id: revokeButton
            objectName: "revokeButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            title: "移除并撤销访问"
            onAction: editor.host.removeEditedDevice()
        }
    }
}
