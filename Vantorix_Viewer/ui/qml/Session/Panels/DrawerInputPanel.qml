import QtQuick
import Vantorix.Viewer.UI

// The input panel: the viewer's own view-only switch and what it stops.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "inputPanel"
    spacing: 10

    ViewerSwitchRow {
        objectName: "viewOnlySwitch"
        width: root.width
        iconName: "eye"
        label: "仅查看"
        isOn: root.drawer.viewOnly
        disabled: root.drawer.viewOnlySwitchDisabled
        onSwitched: (value) => root.drawer.setViewOnly(value)
    }
    DrawerNote {
        objectName: "inputNote"
        text: root.drawer.inputNote
    }
}
