import QtQuick
import Vantorix.Viewer.UI

// A status capsule over the picture: its content padded on glass, with an optional border.
Item {
    id: root
    property real glassOpacity: 0.42
    property color strokeColor: "transparent"
    property Item behind: null
    property real horizontalPadding: 13
    property real verticalPadding: 7
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width + 2 * horizontalPadding
    implicitHeight: holder.childrenRect.height + 2 * verticalPadding
    width: implicitWidth
    height: implicitHeight

    ViewerGlassBackground {
        glassOpacity: root.glassOpacity
        behind: root.behind
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: "transparent"
        border.width: 1
        border.color: root.strokeColor
        visible: root.strokeColor.a > 0
    }
    Item {
        id: holder
        x: root.horizontalPadding
        y: root.verticalPadding
        width: childrenRect.width
        height: childrenRect.height
    }
}
