import QtQuick
import Vantorix.Viewer.UI

// The mint full-width button; disabled it turns grey, shows no press and never acts.
ViewerPressButtonStyle {
    id: root
    property string title: ""
    property string trailingIcon: ""
    property bool disabled: false
    readonly property color contentColor: disabled ? ViewerPalette.disabledPrimaryContent : ViewerPalette.onAccent
    enabled: !disabled
    veilRadius: 15
    implicitHeight: Math.max(48, row.implicitHeight)
    implicitWidth: row.implicitWidth
    background: Rectangle {
        objectName: "fill"
        radius: 15
        color: root.disabled ? ViewerPalette.disabledPrimaryFill : ViewerPalette.accent
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Text {
                objectName: "title"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr(root.title)
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: root.contentColor
            }
            ViewerSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: root.trailingIcon
                size: 16
                color: root.contentColor
            }
        }
    }
}
