import QtQuick
import Vantorix.Viewer.UI

// The files panel: the pick button, or while a file is sent its name, percentage, bar and the
// cancel button.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "filesPanel"
    spacing: 14

    DrawerNote { text: qsTr("传输的文件会自动校验完整性并保存到 Mac 的 ~/VantorixTestTransfer 目录。") }
    ViewerPrimaryButton {
        objectName: "pickFileButton"
        visible: !root.drawer.hasFileProgress
        width: root.width
        title: "选择文件发送到 Mac"
        onClicked: root.screen.showFileImporter = true
    }
    Column {
        objectName: "fileProgressBlock"
        visible: root.drawer.hasFileProgress
        width: root.width
        spacing: 8
        Text {
            objectName: "fileName"
            width: parent.width
            horizontalAlignment: Text.AlignLeft
            text: root.drawer.fileName
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: ViewerPalette.textPrimary
            elide: Text.ElideMiddle
            maximumLineCount: 1
        }
        Text {
            objectName: "filePercent"
            text: root.drawer.fileProgressLine
            font.pixelSize: 14
            color: ViewerPalette.textSecondary
        }
        Rectangle {
            id: track
            objectName: "fileBar"
            width: parent.width
            height: 8
            radius: 4
            color: Qt.rgba(1, 1, 1, 0.14)
            Rectangle {
                objectName: "fileBarFill"
                x: root.LayoutMirroring.enabled ? track.width - width : 0
                width: (root.drawer.revision, root.drawer.fileBarFill(track.width))
                height: parent.height
                radius: 4
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: root.LayoutMirroring.enabled ? Qt.rgba(94 / 255, 189 / 255, 240 / 255, 1) : ViewerPalette.accent }
                    GradientStop { position: 1; color: root.LayoutMirroring.enabled ? ViewerPalette.accent : Qt.rgba(94 / 255, 189 / 255, 240 / 255, 1) }
                }
            }
        }
        ViewerSecondaryButton {
            objectName: "cancelTransferButton"
            width: parent.width
            title: "取消传输"
            onClicked: root.drawer.cancelFileTransfer()
        }
    }
}
