import QtQuick
import QtQuick.Shapes
import Vantorix.Host.UI

// One of our own symbols (ui/icons/<name>.svg), drawn in a square of `size` points in
// `color`: its outlines as lines, its solid parts filled.
Item {
    id: root
    property string name: ""
    property real size: 14
    property color color: "white"
    // The lines' width on the symbol's 16-point grid: thinner for the large, light artwork.
    property real lineWidth: 1.5
    readonly property string strokePath: HostSymbols.strokePath(name)
    readonly property string fillPath: HostSymbols.fillPath(name)
    visible: name !== ""
    // Forward-pointing symbols point the other way in a right-to-left layout.
    transform: Scale {
        origin.x: root.width / 2
        xScale: root.LayoutMirroring.enabled && HostSymbols.isDirectional(root.name) ? -1 : 1
    }
    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.fill: parent
        scale: root.size / 16
        transformOrigin: Item.TopLeft
        antialiasing: true
        ShapePath {
            strokeColor: root.strokePath === "" ? "transparent" : root.color
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: root.strokePath }
        }
        ShapePath {
            strokeColor: "transparent"
            strokeWidth: 0
            fillColor: root.fillPath === "" ? "transparent" : root.color
            fillRule: ShapePath.OddEvenFill
            PathSvg { path: root.fillPath }
        }
    }
}
