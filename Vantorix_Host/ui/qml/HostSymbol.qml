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
        "ipad": "M 3 2 L 13 2 L 13 14 L 3 14 Z M 7 12 L 9 12",
        "macmini": "M 1.5 7 L 14.5 7 L 14.5 11 L 1.5 11 Z M 3.5 9 L 5 9",
        "laptopcomputer": "M 3 3.5 L 13 3.5 L 13 10.5 L 3 10.5 Z M 1 12.5 L 15 12.5",
        "desktopcomputer": "M 1.5 2.5 L 14.5 2.5 L 14.5 11 L 1.5 11 Z M 6.5 11 L 6 14 L 10 14 L 9.5 11",
        "ipad.and.iphone": "M 2 2.5 L 10 2.5 L 10 13.5 L 2 13.5 Z M 11 6 L 14.5 6 L 14.5 13.5 L 11 13.5 Z",
        "checkmark.shield": "M 8 1.5 L 13.5 3.5 L 13.5 8 Q 13.5 12 8 14.5 Q 2.5 12 2.5 8 L 2.5 3.5 Z M 5.5 8 L 7.3 9.8 L 10.5 6.3",
        "clock.arrow.circlepath": "M 2.5 8 A 5.5 5.5 0 1 0 4.1 4.1 M 1.8 2.5 L 4.1 4.1 L 5.5 1.8 M 8 5 L 8 8 L 10 9.5",
        "gearshape": "M 8 5.5 A 2.5 2.5 0 1 1 7.99 5.5 M 8 1.5 L 8 3.5 M 8 12.5 L 8 14.5 M 1.5 8 L 3.5 8 M 12.5 8 L 14.5 8 M 3.4 3.4 L 4.8 4.8 M 11.2 11.2 L 12.6 12.6 M 3.4 12.6 L 4.8 11.2 M 11.2 4.8 L 12.6 3.4",
        "menubar.rectangle": "M 1.5 3 L 14.5 3 L 14.5 13 L 1.5 13 Z M 1.5 5.5 L 14.5 5.5",
        "chevron.forward": "M 6 3 L 11 8 L 6 13",
        "arrow.up.forward.app": "M 7 3 L 3 3 L 3 13 L 13 13 L 13 9 M 9 2.5 L 13.5 2.5 L 13.5 7 M 13.5 2.5 L 7.5 8.5"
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
