import QtQuick
import Vantorix.Viewer.UI

// A column of option rows with a check mark on the chosen one and a line between neighbours.
// `options` is a list of {label, checked}; `chosen(index)` reports a tap.
Column {
    id: root
    property var options: []
    property string rowName: "option"
    signal chosen(int index)
    width: parent ? parent.width : implicitWidth

    Repeater {
        model: root.options
        delegate: Column {
            required property var modelData
            required property int index
            width: root.width
            ViewerDivider { width: parent.width; visible: index > 0 }
            ViewerFlatRow {
                objectName: root.rowName + index
                width: parent.width
                label: modelData.label
                checkmark: modelData.checked
                minHeight: 50
                fontSize: 15.5
                onClicked: root.chosen(index)
            }
        }
    }
}
