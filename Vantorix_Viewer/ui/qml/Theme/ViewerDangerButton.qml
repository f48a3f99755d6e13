import QtQuick
import Vantorix.Viewer.UI

// The full-width button of a destructive action.
ViewerPressButtonStyle {
    id: root
    property string title: ""
    property string iconName: ""
    property real minHeight: 48
    property real fontSize: 16
    property real cornerRadius: 15
    veilRadius: cornerRadius
    implicitHeight: Math.max(minHeight, row.implicitHeight)
    implicitWidth: row.implicitWidth
    background: Rectangle {
        radius: root.cornerRadius
        color: ViewerPalette.dangerFill
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 7
            ViewerSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: root.iconName
                size: root.fontSize
                color: ViewerPalette.danger
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr(root.title)
                font.pixelSize: root.fontSize
                font.weight: Font.DemiBold
                color: ViewerPalette.danger
            }
        }
    }
}
