import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Shapes

// A paired computer as a thin line drawing in any colour: the body stroked, then the mini's
// filled light or the laptop's base or the all-in-one's stand and foot.
Item {
    id: root
    property string kind: "mini"
    property real size: 64
    property color color: ViewerPalette.textPrimary
    property real lineWidth: 1.5
    readonly property var geometry: ViewerDesign.outline(kind, size, lineWidth)
    implicitWidth: geometry.width
    implicitHeight: geometry.height
    width: implicitWidth
    height: implicitHeight

    function roundedRect(b) {
        const r = Math.min(b.radius, b.width / 2, b.height / 2)
        const x = b.left, y = b.top, w = b.width, h = b.height
        return "M " + (x + r) + " " + y + " L " + (x + w - r) + " " + y
            + " A " + r + " " + r + " 0 0 1 " + (x + w) + " " + (y + r)
            + " L " + (x + w) + " " + (y + h - r)
            + " A " + r + " " + r + " 0 0 1 " + (x + w - r) + " " + (y + h)
            + " L " + (x + r) + " " + (y + h)
            + " A " + r + " " + r + " 0 0 1 " + x + " " + (y + h - r)
            + " L " + x + " " + (y + r)
            + " A " + r + " " + r + " 0 0 1 " + (x + r) + " " + y + " Z"
    }
    function segments(lines) {
        let path = ""
        for (const l of lines) path += "M " + l.x1 + " " + l.y1 + " L " + l.x2 + " " + l.y2 + " "
        return path
    }

    Shape {
        anchors.fill: parent
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            miterLimit: 10
            PathSvg { path: root.roundedRect(root.geometry.body) + " " + root.segments(root.geometry.lines) }
        }
        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillColor: root.geometry.light ? root.color : "transparent"
            PathAngleArc {
                centerX: root.geometry.light ? root.geometry.light.x : 0
                centerY: root.geometry.light ? root.geometry.light.y : 0
                radiusX: root.geometry.light ? root.geometry.light.radius : 0
                radiusY: radiusX
                startAngle: 0
                sweepAngle: 360
            }
        }
    }
}
