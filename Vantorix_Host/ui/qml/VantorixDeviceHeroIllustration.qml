import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Vantorix.Host.UI

// This computer drawn as a dark tile with a glowing mint outline of its kind. `layout` holds
// the lengths for the space offered (QtHostState.artworkLayout); the drawing has no text and
// takes no input. The shadows and the symbol's gradient are shader effects: where none are
// drawn (software rendering) the tile and a plain mint symbol remain.
Item {
    id: root
    property string formFactor: "mini"
    property bool compact: true
    property var layout: ({})
    readonly property var symbols: ({ mini: "macmini", laptop: "laptopcomputer", imac: "desktopcomputer" })
    readonly property real tileWidth: root.layout.tileWidth || 0
    readonly property real tileHeight: root.layout.tileHeight || 0
    readonly property real radius: root.layout.cornerRadius || 0
    readonly property real border: root.layout.borderWidth || 1

    // A rounded rectangle of the tile's size, inset by `inset`, as SVG path data.
    function roundedRect(inset) {
        const x = inset, y = inset, w = root.tileWidth - 2 * inset, h = root.tileHeight - 2 * inset
        const r = Math.max(0, Math.min(root.radius - inset, w / 2, h / 2))
        return "M " + (x + r) + " " + y + " H " + (x + w - r)
            + " A " + r + " " + r + " 0 0 1 " + (x + w) + " " + (y + r) + " V " + (y + h - r)
            + " A " + r + " " + r + " 0 0 1 " + (x + w - r) + " " + (y + h) + " H " + (x + r)
            + " A " + r + " " + r + " 0 0 1 " + x + " " + (y + h - r) + " V " + (y + r)
            + " A " + r + " " + r + " 0 0 1 " + (x + r) + " " + y + " Z"
    }
    function blurSamples(radius) { return Math.min(49, 1 + 2 * Math.ceil(radius)) }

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

    Effects.DropShadow {
        anchors.fill: tile
        source: tile
        transparentBorder: true
        horizontalOffset: 0
        verticalOffset: root.layout.shadowOffsetY || 0
        radius: root.layout.shadowBlur || 0
        samples: root.blurSamples(radius)
        color: Qt.rgba(0, 0, 0, 0.36)
    }

    Item {
        id: tile
        objectName: "tile"
        anchors.centerIn: parent
        width: root.tileWidth
        height: root.tileHeight
        Shape {
            anchors.fill: parent
            antialiasing: true
            // The edge: its gradient shows in the border's width inside the body's shape.
            ShapePath {
                strokeWidth: -1
                fillGradient: LinearGradient {
                    x1: 0; y1: 0; x2: root.tileWidth; y2: root.tileHeight
                    GradientStop { position: 0; color: Qt.rgba(196 / 255, 252 / 255, 231 / 255, 0.32) }
                    GradientStop { position: 0.5; color: Qt.rgba(143 / 255, 237 / 255, 215 / 255, 0.14) }
                    GradientStop { position: 1; color: Qt.rgba(94 / 255, 189 / 255, 240 / 255, 0.18) }
                }
                PathSvg { path: root.roundedRect(0) }
            }
            ShapePath {
                strokeWidth: -1
                fillGradient: LinearGradient {
                    x1: 0; y1: 0; x2: root.tileWidth; y2: root.tileHeight
                    GradientStop { position: 0; color: Qt.rgba(29 / 255, 39 / 255, 49 / 255, 1) }
                    GradientStop { position: 1; color: Qt.rgba(18 / 255, 23 / 255, 30 / 255, 1) }
                }
                PathSvg { path: root.roundedRect(root.border) }
            }
            // The sheen, from the top-leading corner to the centre.
            ShapePath {
                strokeWidth: -1
                fillGradient: LinearGradient {
                    x1: 0; y1: 0; x2: root.tileWidth / 2; y2: root.tileHeight / 2
                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.055) }
                    GradientStop { position: 1; color: "transparent" }
                }
                PathSvg { path: root.roundedRect(root.border) }
            }
        }
    }

    HostSymbol {
        id: symbol
        anchors.centerIn: tile
        name: root.symbols[root.formFactor] || "macmini"
        size: Math.min(root.layout.symbolMaxWidth || 0, root.layout.symbolMaxHeight || 0)
        lineWidth: 0.7
        color: Qt.rgba(143 / 255, 237 / 255, 215 / 255, 1)
    }
    // The symbol in the mint gradient, over the plain one, with its mint shadow.
    Effects.LinearGradient {
        id: mintSymbol
        anchors.fill: symbol
        source: symbol
        start: Qt.point(0, 0)
        end: Qt.point(width, height)
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(196 / 255, 252 / 255, 231 / 255, 1) }
            GradientStop { position: 0.5; color: Qt.rgba(143 / 255, 237 / 255, 215 / 255, 1) }
            GradientStop { position: 1; color: Qt.rgba(94 / 255, 189 / 255, 240 / 255, 1) }
        }
        visible: false
    }
    Effects.DropShadow {
        anchors.fill: symbol
        source: mintSymbol
        transparentBorder: true
        horizontalOffset: 0
        verticalOffset: root.layout.symbolShadowOffsetY || 0
        radius: root.layout.symbolShadowBlur || 0
        samples: root.blurSamples(radius)
        color: Qt.rgba(143 / 255, 237 / 255, 215 / 255, 0.24)
    }
}
