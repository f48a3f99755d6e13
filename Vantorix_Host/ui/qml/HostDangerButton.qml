import QtQuick
import Vantorix.Host.UI

// A destructive action; as wide as its parent's offer when `fullWidth`.
Item {
    id: root
    property string title
    property bool fullWidth: false
    signal action()

    implicitWidth: titleText.implicitWidth + 32
    implicitHeight: Math.max(37, titleText.implicitHeight)
    width: fullWidth && parent ? parent.width : implicitWidth

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: HostPalette.dangerWash
    }
    Text {
        id: titleText
        anchors.centerIn: parent
        text: qsTr(root.title)
        color: HostPalette.danger
        font.pixelSize: 14
        font.weight: Font.Medium
    }
    TapHandler { onTapped: root.action() }
}
