import QtQuick
import Vantorix.Viewer.UI
import Qt5Compat.GraphicalEffects

// The translucent backing of a control over the remote picture, sized to its parent: on a GPU
// scene graph a blur of `behind` at glassOpacity + 0.12, always the dark tint at 0.28 and a
// 1-point light border inside the edge. It takes no input: taps reach what it decorates.
Item {
    id: root
    property real glassOpacity: 0.4
    property real radius: height / 2
    property Item behind: null
    readonly property var layers: ViewerDesign.glass(glassOpacity)
    readonly property bool blurs: behind !== null && GraphicsInfo.api !== GraphicsInfo.Software
    anchors.fill: parent
    enabled: false

    Loader {
        objectName: "blur"
        anchors.fill: parent
        active: root.blurs
        opacity: root.layers.blurOpacity
        sourceComponent: Item {
            ShaderEffectSource {
                id: picture
                anchors.fill: parent
                visible: false
                sourceItem: root.behind
                sourceRect: root.behind ? root.mapToItem(root.behind, 0, 0, root.width, root.height) : Qt.rect(0, 0, 0, 0)
            }
            FastBlur {
                id: blurred
                anchors.fill: parent
                source: picture
                radius: 32
                visible: false
            }
            Rectangle { id: shape; anchors.fill: parent; radius: root.radius; visible: false }
            OpacityMask { anchors.fill: parent; source: blurred; maskSource: shape }
        }
    }
    Rectangle {
        objectName: "tint"
        anchors.fill: parent
        radius: root.radius
        color: Qt.rgba(ViewerPalette.glassTint.r, ViewerPalette.glassTint.g, ViewerPalette.glassTint.b, 1)
        opacity: root.layers.tintOpacity
    }
    Rectangle {
        objectName: "stroke"
        anchors.fill: parent
        radius: root.radius
        color: "transparent"
        border.width: root.layers.strokeWidth
        border.color: ViewerPalette.glassStroke
    }
}
