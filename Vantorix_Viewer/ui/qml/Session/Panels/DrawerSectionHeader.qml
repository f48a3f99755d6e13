import QtQuick
import Vantorix.Viewer.UI

// A section heading of the drawer's panels, in the accent colour.
Item {
    property string text: ""
    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth
    implicitHeight: 16 + label.implicitHeight + 4
    Text {
        id: label
        y: 16
        width: parent.width
        horizontalAlignment: Text.AlignLeft
        text: qsTr(parent.text)
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: ViewerPalette.accent
        wrapMode: Text.Wrap
    }
}
