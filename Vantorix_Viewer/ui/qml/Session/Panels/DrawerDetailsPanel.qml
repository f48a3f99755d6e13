import QtQuick
import Vantorix.Viewer.UI

// The details panel: the connection's quality and the picture's size, a hairline under each.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "detailsPanel"
    spacing: 6

    Repeater {
        model: root.drawer.detailRows
        delegate: Item {
            required property var modelData
            required property int index
            objectName: "detailRow" + index
            width: root.width
            height: Math.max(46, Math.max(label.implicitHeight, value.implicitHeight))
            Text {
                id: label
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: modelData.label
                font.pixelSize: 14
                color: ViewerPalette.textSecondary
            }
            Row {
                id: value
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Rectangle {
                    visible: modelData.dot !== undefined && modelData.dot !== null
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: visible ? modelData.dot : "transparent"
                }
                Text {
                    objectName: "detailValue"
                    anchors.verticalCenter: parent.verticalCenter
                    text: modelData.value
                    font.pixelSize: 15
                    font.weight: Font.Medium
                    color: modelData.dot !== undefined && modelData.dot !== null ? modelData.dot : ViewerPalette.textPrimary
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: Qt.rgba(1, 1, 1, 0.09)
            }
        }
    }
}
