import QtQuick
import Vantorix.Viewer.UI
import "ScreenChange.js" as ScreenChange

// The clipboard panel: a typed text or this computer's clipboard to the host, the host's
// clipboard here, the automatic sync switch and the last outcome.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "clipboardPanel"
    spacing: 12

    DrawerNote { text: qsTr("手动发送或拉取文本，不会在未经许可时自动读取你的剪贴板。") }
    DrawerTextEditor {
        objectName: "clipboardEditor"
        height: 120
        text: root.screen.manualClipboardDraft
        onTextChanged: if (root.screen.manualClipboardDraft !== text) root.screen.manualClipboardDraft = text
    }
    ViewerPrimaryButton {
        objectName: "clipboardSendButton"
        width: root.width
        title: "发送到 Mac 剪贴板"
        disabled: !root.drawer.clipboardSendEnabled(root.screen.manualClipboardDraft)
        onClicked: ScreenChange.apply(root.screen, root.drawer.sendClipboardDraft(root.screen.manualClipboardDraft))
    }
    ViewerSecondaryButton {
        objectName: "sendLocalClipboardButton"
        width: root.width
        title: "直接发送本机当前剪贴板"
        onClicked: root.drawer.sendLocalClipboard()
    }
    ViewerSecondaryButton {
        objectName: "pullClipboardButton"
        width: root.width
        title: "从 Mac 获取剪贴板"
        onClicked: root.drawer.pullHostClipboard()
    }
    ViewerSwitchRow {
        objectName: "autoSyncSwitch"
        width: root.width
        label: "自动同步剪贴板（默认关）"
        isOn: root.drawer.clipboardAutoSync
        onSwitched: (value) => root.drawer.setClipboardAutoSync(value)
    }
    Text {
        objectName: "clipboardNote"
        visible: root.drawer.lastClipboardNote !== ""
        width: root.width
        horizontalAlignment: Text.AlignLeft
        text: root.drawer.lastClipboardNote
        font.pixelSize: 13
        color: ViewerPalette.accent
        wrapMode: Text.Wrap
    }
}
