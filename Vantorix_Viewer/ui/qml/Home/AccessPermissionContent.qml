import QtQuick
import Vantorix.Viewer.UI

// Control or the local view-only mode, when the host grants control; else why not.
Column {
    id: root
    property var model
    spacing: 12
    Column {
        width: parent.width
        visible: root.model && root.model.accessChoiceOffered
        ViewerFlatRow {
            objectName: "controlRow"; width: parent.width; label: "查看与控制"
            checkmark: root.model ? !root.model.localViewOnly : false
            minHeight: 56; fontSize: 16
            onClicked: root.model.chooseViewOnly(false)
        }
        ViewerDivider { width: parent.width }
        ViewerFlatRow {
            objectName: "viewOnlyRow"; width: parent.width; label: "仅可查看"
            checkmark: root.model ? root.model.localViewOnly : false
            minHeight: 56; fontSize: 16
            onClicked: root.model.chooseViewOnly(true)
        }
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        visible: root.model && root.model.accessChoiceOffered
        text: qsTr("仅查看时禁止键鼠输入、麦克风上行、剪贴板和文件传输。")
        font.pixelSize: 14
        color: ViewerPalette.textSecondary
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        visible: root.model && !root.model.accessChoiceOffered
        text: qsTr("这台 Mac 当前只授权了查看屏幕（或未开启辅助功能）。如需远程控制，请在 Mac 上更改该设备的访问权限。")
        font.pixelSize: 15
        color: Qt.rgba(198 / 255, 204 / 255, 210 / 255, 1)
    }
}
