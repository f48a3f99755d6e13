import QtQuick
import Vantorix.Viewer.UI

// Quick unlock of the selected host: its state, until the session screen brings its own sheet.
Column {
    id: root
    property var model
    spacing: 12
    ViewerFlatRow {
        width: parent.width
        iconName: root.model ? root.model.quickUnlockSymbol : ""
        label: "快捷解锁"
        value: root.model ? root.model.quickUnlockValue : ""
        checkmark: false
        minHeight: 56
        fontSize: 16
    }
    ViewerSecondaryButton {
        width: parent.width
        title: "完成"
        onClicked: root.model.closeModal()
    }
}
