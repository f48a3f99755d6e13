import QtQuick
import Vantorix.Host.UI

// A secondary action in colours the caller chooses.
Item {
    id: root
    property string title
    property color tint: HostPalette.textPrimary
    property color bg: HostPalette.softFill
    property bool disabled: false
    signal action()

    opacity: disabled ? HostPalette.disabledSoftButtonOpacity : 1
    implicitWidth: Math.max(75, titleText.implicitWidth + 28)
    implicitHeight: Math.max(35, titleText.implicitHeight)

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: root.bg
    }
    Text {
        id: titleText
        anchors.centerIn: parent
        text: qsTr(root.title)
        color: root.tint
        font.pixelSize: 13
        font.weight: Font.Medium
    }
    TapHandler {
        enabled: !root.disabled
        onTapped: root.action()
    }
}
