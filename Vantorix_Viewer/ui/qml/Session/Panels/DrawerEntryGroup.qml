import QtQuick
import Vantorix.Viewer.UI

// A group of the home panel's entry rows on a rounded light field, a line between rows.
// `rows` is a list of {panel, icon, label, value, disabled}; `activated(panel)` reports a tap.
Rectangle {
    id: root
    property var rows: []
    signal activated(string panel)
    width: parent ? parent.width : implicitWidth
    implicitHeight: column.implicitHeight
    radius: 18
    color: Qt.rgba(1, 1, 1, 0.07)

    Column {
        id: column
        x: 14
        width: parent.width - 28
        Repeater {
            model: root.rows
            delegate: Column {
                required property var modelData
                required property int index
                width: column.width
                ViewerDivider { width: parent.width; visible: index > 0 }
                ViewerFlatRow {
                    objectName: modelData.panel + "Row"
                    width: parent.width
                    iconName: modelData.icon
                    label: modelData.label
                    value: modelData.value
                    disabled: modelData.disabled
                    minHeight: 52
                    fontSize: 15.5
                    onClicked: root.activated(modelData.panel)
                }
            }
        }
    }
}
