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
        "xmark": "M 4 4 L 12 12 M 12 4 L 4 12"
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
