import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Templates as T

// A button drawn with the press style: while pressed its content shrinks to `pressedScale`,
// fades to `pressedOpacity` and is brightened by a faint white veil; every change eases out
// over 0.1 s. A disabled button shows no press.
T.AbstractButton {
    id: control
    property real pressedScale: 0.95
    property real pressedOpacity: 0.84
    property real veilRadius: 0
    property real restingOpacity: 1
    readonly property bool showsPress: control.down && control.enabled
    focusPolicy: Qt.NoFocus
    hoverEnabled: false
    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    scale: showsPress ? pressedScale : 1
    opacity: restingOpacity * (showsPress ? pressedOpacity : 1)
    Behavior on scale { NumberAnimation { duration: ViewerDesign.pressMs; easing.type: Easing.OutQuad } }
    Behavior on opacity { NumberAnimation { duration: ViewerDesign.pressMs; easing.type: Easing.OutQuad } }

    Rectangle {
        objectName: "pressVeil"
        anchors.fill: parent
        radius: control.veilRadius
        color: "white"
        z: 2
        opacity: control.showsPress ? ViewerDesign.press.fullWidth.brighten : 0
        Behavior on opacity { NumberAnimation { duration: ViewerDesign.pressMs; easing.type: Easing.OutQuad } }
    }
}
