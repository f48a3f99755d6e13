import QtQuick
import Vantorix.Host.UI

// A text action without a fill.
Item {
    id: root
    property string title
    property string icon: ""
    property color tint: HostPalette.textPrimary
    signal action()

    implicitWidth: label.implicitWidth + 16
    implicitHeight: Math.max(35, label.implicitHeight)

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 6
        HostSymbol { name: root.icon; color: root.tint; size: 14; anchors.verticalCenter: parent.verticalCenter }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr(root.title)
            color: root.tint
            font.pixelSize: 14
            font.weight: Font.Medium
        }
    }
    TapHandler { onTapped: root.action() }
}
