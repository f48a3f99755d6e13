import QtQuick
import Vantorix.Viewer.UI
import "ScreenChange.js" as ScreenChange

// The keyboard panel: a text composed here and typed on the host at its text cursor in one go.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "keyboardPanel"
    spacing: 12

    DrawerNote { text: qsTr("输入已确认文本并发送到远端 Mac 光标位置。") }
    DrawerTextEditor {
        objectName: "keyboardEditor"
        height: 130
        text: root.screen.keyboardTextDraft
        onTextChanged: if (root.screen.keyboardTextDraft !== text) root.screen.keyboardTextDraft = text
    }
    ViewerPrimaryButton {
        objectName: "keyboardSendButton"
        width: root.width
        title: "发送到 Mac"
        disabled: (root.drawer.revision, !root.drawer.keyboardSendEnabled(root.screen.keyboardTextDraft))
        onClicked: ScreenChange.apply(root.screen, root.drawer.sendKeyboardDraft(root.screen.keyboardTextDraft))
    }
}
