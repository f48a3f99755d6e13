import QtQuick
import Vantorix.Host.UI

// A labelled switch; the whole row, empty space included, is its click target. It keeps no
// value: a click asks for the inverted value through `edited`.
Item {
    id: root
    property string label
    property bool isOn: false
    property bool disabled: false
    signal edited(bool value)

    opacity: disabled ? 0.4 : 1
    implicitWidth: labelText.implicitWidth + 12 + track.width
    implicitHeight: Math.max(38, labelText.implicitHeight)

    Text {
        id: labelText
        anchors.left: parent.left
        anchors.right: track.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr(root.label)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        color: HostPalette.textPrimary
        font.pixelSize: 14
        font.weight: Font.Medium
    }
    Rectangle {
        id: track
        objectName: "switchTrack"
        width: 44
        height: 26
        radius: 13
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        color: root.isOn ? HostPalette.mint : Qt.rgba(1, 1, 1, 0.18)
        Behavior on color { ColorAnimation { duration: 160; easing.type: Easing.InOutQuad } }
        Rectangle {
            id: knob
            width: 20
            height: 20
            radius: 10
            y: 3
            x: root.isOn !== root.LayoutMirroring.enabled ? parent.width - width - 3 : 3
            color: root.isOn ? HostPalette.mintInk : Qt.rgba(1, 1, 1, 0.9)
            Behavior on x { NumberAnimation { duration: 160; easing.type: Easing.InOutQuad } }
            Behavior on color { ColorAnimation { duration: 160; easing.type: Easing.InOutQuad } }
        }
    }
    TapHandler {
        enabled: !root.disabled
        onTapped: root.edited(!root.isOn)
    }
}
