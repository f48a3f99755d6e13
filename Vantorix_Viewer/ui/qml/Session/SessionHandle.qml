import QtQuick
import Vantorix.Viewer.UI

// The drawer handle at the trailing edge, vertically centred and moved by the screen's
// offset: a tap asks to open the drawer on its home panel, a vertical drag moves it.
Item {
    id: root
    property var app
    property var screen
    property bool shown: false
    property int fadeMs: 220
    signal tapped()
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: root.fadeMs; easing.type: Easing.OutQuad } }

    ViewerPressButtonStyle {
        id: button
        objectName: "handleButton"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: root.screen.handleOffset
        width: root.screen.handleTapWidth
        height: root.screen.handleTapHeight
        pressedScale: 0.9
        pressedOpacity: 0.84
        enabled: root.shown
        // The tap area is a capsule.
        containmentMask: QtObject {
            function contains(point: point): bool {
                const r = button.width / 2
                const dy = Math.max(0, Math.abs(point.y - button.height / 2) - (button.height / 2 - r))
                const dx = point.x - r
                return dx * dx + dy * dy <= r * r
            }
        }
        contentItem: Item {
            DrawerHandleFace {
                objectName: "handleFace"
                anchors.centerIn: parent
                width: root.screen.handleFaceWidth
                height: root.screen.handleFaceHeight
                app: root.app
                screen: root.screen
                compact: root.screen.isCompactLayout
            }
        }
        onClicked: root.tapped()

        DragHandler {
            id: drag
            objectName: "handleDrag"
            target: null
            xAxis.enabled: false
            dragThreshold: 22
            onActiveChanged: active ? root.screen.beginHandleDrag() : root.screen.endHandleDrag()
            onTranslationChanged: if (active) root.screen.updateHandleDrag(translation.y)
        }
    }
}
