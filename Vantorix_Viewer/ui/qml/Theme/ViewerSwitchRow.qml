import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Layouts

// A row with a switch. Activating it asks for the inverted value through `toggled`; the owner
// writes its state and `isOn` follows. The knob slides and the colours cross-fade over 0.16 s.
ViewerRowPressButtonStyle {
    id: root
    property string iconName: ""
    property string label: ""
    property bool isOn: false
    property bool disabled: false
    signal switched(bool value)
    readonly property var metrics: ViewerDesign.switchRow
    enabled: !disabled
    restingOpacity: disabled ? ViewerDesign.disabledOpacity : 1
    implicitHeight: Math.max(metrics.minHeight, row.implicitHeight)
    implicitWidth: row.implicitWidth
    onClicked: if (!root.disabled) root.switched(!root.isOn)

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
        Rectangle {
            id: track
            objectName: "track"
            Layout.preferredWidth: root.metrics.trackWidth
            Layout.preferredHeight: root.metrics.trackHeight
            radius: height / 2
            color: root.isOn ? ViewerPalette.accent : ViewerPalette.switchTrackOff
            Behavior on color { ColorAnimation { duration: ViewerDesign.switchToggleMs; easing.type: Easing.InOutQuad } }
            Rectangle {
                id: knob
                objectName: "knob"
                readonly property real offset: ViewerDesign.knobX(root.isOn)
                width: root.metrics.knob
                height: root.metrics.knob
                radius: width / 2
                y: root.metrics.knobPadding
                x: root.LayoutMirroring.enabled ? track.width - width - offset : offset
                color: root.isOn ? ViewerPalette.onAccent : ViewerPalette.switchKnobOff
                Behavior on x { NumberAnimation { duration: ViewerDesign.switchToggleMs; easing.type: Easing.InOutQuad } }
                Behavior on color { ColorAnimation { duration: ViewerDesign.switchToggleMs; easing.type: Easing.InOutQuad } }
            }
        }
    }
}
