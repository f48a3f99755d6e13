import QtQuick
import Vantorix.Viewer.UI

// How the system treats the user's data, this device's short id and the open-source parts.
Column {
    id: root
    property var model
    spacing: 10

    Text {
        text: qsTr("隐私与加密保护")
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: ViewerPalette.accent
    }
    Text {
        width: root.width
        text: qsTr("画面、声音、键盘鼠标、剪贴板和文件，只在你配对过的设备之间加密传输，Vantorix 看不到这些内容。")
        font.pixelSize: 13
        color: ViewerPalette.textSecondary
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    Text {
        objectName: "deviceIdLine"
        text: root.model.deviceIdLine
        font.pixelSize: 12
        font.family: "monospace"
        color: ViewerPalette.textTertiary
    }
    Text {
        objectName: "openSourceLine"
        width: root.width
        text: root.model.openSourceLine
        font.pixelSize: 12
        color: ViewerPalette.textSecondary
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
}
