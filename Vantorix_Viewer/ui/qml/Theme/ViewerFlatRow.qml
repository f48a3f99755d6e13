import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Layouts

// A list row: optional symbol, the looked-up label, an optional looked-up value on one line,
// and a chevron (checkmark undefined), a checkmark (true) or nothing (false). Disabled rows are
// drawn at 0.4 and neither press nor act.
ViewerRowPressButtonStyle {
    id: root
    property string iconName: ""
    property string label: ""
    property var value: undefined
    property var checkmark: undefined
    property bool disabled: false
    property real minHeight: 44
    property real fontSize: 16
    readonly property var metrics: ViewerDesign.flatRow(fontSize)
    readonly property string accessory: ViewerDesign.accessory(checkmark)
    enabled: !disabled
    restingOpacity: disabled ? ViewerDesign.disabledOpacity : 1
    implicitHeight: Math.max(minHeight, row.implicitHeight)
    implicitWidth: row.implicitWidth

    contentItem: RowLayout {
        id: row
        spacing: root.metrics.spacing
        Item {
            visible: root.iconName !== ""
            Layout.preferredWidth: root.metrics.iconColumn
            Layout.preferredHeight: root.metrics.iconSize
            ViewerSymbol {
                anchors.centerIn: parent
                name: root.iconName
                size: root.metrics.iconSize
                color: ViewerPalette.textPrimary
            }
        }
        Text {
            objectName: "label"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignLeft
            text: qsTr(root.label)
            font.pixelSize: root.metrics.labelSize
            font.weight: Font.Medium
            color: ViewerPalette.textPrimary
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "value"
            visible: root.value !== undefined && root.value !== null
            Layout.maximumWidth: Math.min(implicitWidth, root.width * 0.55)
            text: visible ? qsTr(String(root.value)) : ""
            font.pixelSize: root.metrics.valueSize
            color: ViewerPalette.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        ViewerSymbol {
            objectName: "accessory"
            visible: root.accessory !== "none"
            name: root.accessory === "checkmark" ? "checkmark" : "chevron.forward"
            size: root.accessory === "checkmark" ? root.metrics.checkmarkSize : root.metrics.chevronSize
            color: root.accessory === "checkmark" ? ViewerPalette.accent : ViewerPalette.textSecondary
        }
    }
}
