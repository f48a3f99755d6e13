import QtQuick
import Vantorix.Viewer.UI
import Qt5Compat.GraphicalEffects

// The drawer handle's face: a dark capsule with the sliders symbol and, at its upper trailing
// corner, a dot in the colour of the connection's quality.
Item {
    id: root
    property var app
    property var screen
    property bool compact: false
    readonly property var dot: app.drawer.handleDots[compact ? "compact" : "regular"]
    readonly property bool gpu: GraphicsInfo.api !== GraphicsInfo.Software
    implicitWidth: compact ? 32 : 44
    implicitHeight: compact ? 44 : 50
    width: implicitWidth
    height: implicitHeight

    // On a GPU scene graph the shadow effect draws the capsule over its shadow.
    Loader {
        active: root.gpu
        anchors.fill: capsule
        sourceComponent: DropShadow {
            source: capsule
            radius: 10
            samples: 21
            color: Qt.rgba(0, 0, 0, 0.35)
        }
    }
    Rectangle {
        id: capsule
        objectName: "handleCapsule"
        anchors.fill: parent
        visible: !root.gpu
        radius: width / 2
        color: Qt.rgba(9 / 255, 17 / 255, 26 / 255, 0.42)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.24)
    }
    ViewerSymbol {
        anchors.centerIn: parent
        name: "slider.horizontal.3"
        size: root.compact ? 14.5 : 18
        color: Qt.rgba(1, 1, 1, 0.92)
    }
    Rectangle {
        objectName: "qualityDot"
        width: root.dot.diameter
        height: width
        radius: width / 2
        x: root.width / 2 + (root.LayoutMirroring.enabled ? -root.dot.offsetX : root.dot.offsetX) - width / 2
        y: root.height / 2 + root.dot.offsetY - height / 2
        color: root.dot.color
        Rectangle {
            // The dark ring inside the dot's edge.
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 1.2
            border.color: Qt.rgba(0, 0, 0, 0.65)
        }
    }
}
