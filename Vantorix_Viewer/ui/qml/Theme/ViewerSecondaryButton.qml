import QtQuick
import Vantorix.Viewer.UI

// The quiet full-width button.
ViewerPressButtonStyle {
    id: root
    property string title: ""
    veilRadius: 15
    implicitHeight: Math.max(48, label.implicitHeight)
    implicitWidth: label.implicitWidth
    background: Rectangle {
        radius: 15
        color: ViewerPalette.buttonFill
    }
    contentItem: Item {
        Text {
            id: label
            anchors.centerIn: parent
            text: qsTr(root.title)
            font.pixelSize: 16
            font.weight: Font.DemiBold
            color: ViewerPalette.textPrimary
        }
    }
}
