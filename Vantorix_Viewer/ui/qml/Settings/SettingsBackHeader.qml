import QtQuick
import Vantorix.Viewer.UI

// "返回设置": back to the main list.
Item {
    id: root
    signal back()
    implicitWidth: button.implicitWidth
    implicitHeight: button.implicitHeight
    ViewerPressButtonStyle {
        id: button
        objectName: "backButton"
        pressedScale: 0.95
        pressedOpacity: 0.84
        bottomPadding: 4
        onClicked: root.back()
        contentItem: Row {
            spacing: 6
            ViewerSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.backward"
                size: 14
                color: ViewerPalette.accent
            }
            Text {
                objectName: "backText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("返回设置")
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ViewerPalette.accent
            }
        }
    }
}
