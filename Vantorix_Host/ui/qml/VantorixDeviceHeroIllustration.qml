import QtQuick
import QtQuick.Shapes
import Vantorix.Host.UI

// This computer drawn as a dark tile with a mint outline of its kind. `layout` holds the
// lengths for the space offered (QtHostState.artworkLayout); the drawing has no text and takes
// no input.
Item {
    id: root
    property string formFactor: "mini"
    property bool compact: true
    property var layout: ({})
    readonly property var symbols: ({ mini: "macmini", laptop: "laptopcomputer", imac: "desktopcomputer" })

    Shape {
        id: glow
        objectName: "glow"
        anchors.centerIn: parent
        width: root.layout.glowWidth || 0
        height: root.layout.glowHeight || 0
        ShapePath {
            strokeWidth: -1
            fillGradient: RadialGradient {
                centerX: glow.width / 2; centerY: glow.height / 2
                focalX: centerX; focalY: centerY
                centerRadius: root.layout.glowEndRadius || 1
                focalRadius: root.layout.glowStartRadius || 0
                GradientStop { position: 0; color: Qt.rgba(143 / 255, 237 / 255, 215 / 255, root.layout.glowOpacity || 0) }
                GradientStop { position: 0.5; color: Qt.rgba(94 / 255, 189 / 255, 240 / 255, 0.07) }
                GradientStop { position: 1; color: "transparent" }
            }
            PathAngleArc {
                centerX: glow.width / 2; centerY: glow.height / 2
                radiusX: glow.width / 2; radiusY: glow.height / 2
                startAngle: 0; sweepAngle: 360
            }
        }
    }
    Rectangle {
        id: tile
        objectName: "tile"
        anchors.centerIn: parent
        width: root.layout.tileWidth || 0
        height: root.layout.tileHeight || 0
        radius: root.layout.cornerRadius || 0
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(29 / 255, 39 / 255, 49 / 255, 1) }
            GradientStop { position: 1; color: Qt.rgba(18 / 255, 23 / 255, 30 / 255, 1) }
        }
        border.width: root.layout.borderWidth || 1
        border.color: Qt.rgba(196 / 255, 252 / 255, 231 / 255, 0.32)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.055) }
                GradientStop { position: 0.5; color: "transparent" }
            }
        }
        HostSymbol {
            anchors.centerIn: parent
            name: root.symbols[root.formFactor] || "macmini"
            size: Math.min(root.layout.symbolMaxWidth || 0, root.layout.symbolMaxHeight || 0)
            lineWidth: 0.7
            color: Qt.rgba(143 / 255, 237 / 255, 215 / 255, 1)
        }
    }
}
