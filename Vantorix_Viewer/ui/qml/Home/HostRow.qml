import QtQuick
import Vantorix.Viewer.UI

// One paired host in the list: outline, name and status; the selection colour on the selected
// row only.
ViewerRowPressButtonStyle {
    id: root
    property var metrics
    property real windowWidth: 1040
    property string hostName: ""
    property string kind: "mini"
    property string statusText: ""
    property color statusColor: "grey"
    property bool selected: false
    readonly property real f: metrics.rowNameSize
    objectName: "hostRow"
    cornerRadius: metrics.rowCornerRadius
    implicitHeight: Math.max(metrics.rowMinimumHeight, content.implicitHeight + 0.022 * windowWidth)
    background: Rectangle {
        objectName: "rowBackground"
        radius: root.metrics.rowCornerRadius
        color: root.selected ? ViewerPalette.selection : "transparent"
    }
    contentItem: Item {
        Row {
            id: content
            anchors.left: parent.left
            anchors.leftMargin: 0.0142 * root.windowWidth
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0.018 * root.windowWidth
            ViewerDeviceOutlineIcon {
                anchors.verticalCenter: parent.verticalCenter
                kind: root.kind
                size: root.metrics.rowIconSize
                lineWidth: Math.max(0.075 * root.f, 1.5)
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: Math.max(0.22 * root.f, 4)
                Text {
                    objectName: "rowName"
                    text: root.hostName
                    font.pixelSize: root.f
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.01 * root.f
                    color: ViewerPalette.textPrimary
                    elide: Text.ElideRight
                }
                Row {
                    spacing: Math.max(0.34 * root.f, 6)
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: root.metrics.rowDotSize
                        height: width
                        radius: width / 2
                        color: root.statusColor
                    }
                    Text {
                        objectName: "rowStatus"
                        text: root.statusText
                        font.pixelSize: 0.82 * root.f
                        color: root.statusColor
                    }
                }
            }
        }
    }
}
