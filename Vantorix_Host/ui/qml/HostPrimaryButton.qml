import QtQuick
import Vantorix.Host.UI

// The main action of a page or dialog.
Item {
    id: root
    property string title
    property string icon: ""
    property string trailingIcon: ""
    property bool disabled: false
    signal action()

    readonly property color content: disabled ? HostPalette.disabledPrimaryContent : HostPalette.mintInk
    implicitWidth: label.implicitWidth + 40
    implicitHeight: Math.max(39, label.implicitHeight)

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: root.disabled ? HostPalette.disabledPrimaryFill : HostPalette.mint
    }
    Row {
        id: label
        anchors.centerIn: parent
        spacing: 7
        HostSymbol { name: root.icon; color: root.content; size: 14; anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr(root.title)
            color: root.content
            font.pixelSize: 14
            font.weight: Font.DemiBold
        }
        HostSymbol { name: root.trailingIcon; color: root.content; size: 14; anchors.verticalCenter: parent.verticalCenter }
    }
    TapHandler {
        enabled: !root.disabled
        onTapped: root.action()
    }
}
