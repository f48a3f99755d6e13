import QtQuick
import QtQuick.Shapes

// One of our own line symbols, drawn in a square of `size` points in `color`.
Item {
    id: root
    property string name: ""
    property real size: 14
    property color color: "white"
    readonly property var paths: ({
        "checkmark": "M 3 8.5 L 6.5 12 L 13 4.5",
        "xmark": "M 4 4 L 12 12 M 12 4 L 4 12",
        "clock": "M 8 1.5 A 6.5 6.5 0 1 1 7.99 1.5 M 8 4.5 L 8 8 L 10.5 9.5",
        "lock": "M 3.5 7.5 L 12.5 7.5 L 12.5 14 L 3.5 14 Z M 5.5 7.5 L 5.5 5 A 2.5 2.5 0 0 1 10.5 5 L 10.5 7.5",
        "arrow.clockwise": "M 13 8 A 5 5 0 1 1 11.5 4.5 M 11.5 1.5 L 11.5 4.5 L 8.5 4.5",
        "exclamationmark.circle": "M 8 1.5 A 6.5 6.5 0 1 1 7.99 1.5 M 8 4.5 L 8 9 M 8 11 L 8 11.5",
        "checkmark.circle.fill": "M 8 1.5 A 6.5 6.5 0 1 1 7.99 1.5 M 5 8.2 L 7.2 10.4 L 11 6",
        "iphone": "M 5 1.5 L 11 1.5 L 11 14.5 L 5 14.5 Z M 7 12.5 L 9 12.5",
        "ipad": "M 3 2 L 13 2 L 13 14 L 3 14 Z M 7 12 L 9 12"
    })
    visible: name !== ""
    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.fill: parent
        scale: root.size / 16
        transformOrigin: Item.TopLeft
        ShapePath {
            strokeColor: root.color
            strokeWidth: 1.8
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: root.paths[root.name] || "" }
        }
    }
}
