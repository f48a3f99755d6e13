import QtQuick
import Vantorix.Viewer.UI

// A round symbol button; only the circle takes clicks.
ViewerPressButtonStyle {
    id: root
    property string systemImage: ""
    property real size: 36
    property color fill: ViewerPalette.iconButtonFill
    pressedScale: ViewerDesign.press.iconButton.scale
    pressedOpacity: ViewerDesign.press.iconButton.opacity
    veilRadius: size / 2
    implicitWidth: size
    implicitHeight: size
    containmentMask: QtObject {
        function contains(point: point): bool {
            const dx = point.x - root.width / 2
            const dy = point.y - root.height / 2
            return dx * dx + dy * dy <= (root.size / 2) * (root.size / 2)
        }
    }
    background: Rectangle {
        radius: root.size / 2
        color: root.fill
    }
    contentItem: Item {
        ViewerSymbol {
            anchors.centerIn: parent
            name: root.systemImage
            size: 0.42 * root.size
            color: ViewerPalette.textPrimary
        }
    }
}
