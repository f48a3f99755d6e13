import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Templates as T

// A list row drawn with the row press style: while pressed a white highlight (0.11) lies
// behind it, 6 points wider on each side, and the row shrinks slightly; 0.1 s ease-out.
T.AbstractButton {
    id: control
    property real cornerRadius: ViewerDesign.press.rowRadius
    property real restingOpacity: 1
    readonly property bool showsPress: control.down && control.enabled
    focusPolicy: Qt.NoFocus
    hoverEnabled: false
    padding: 0
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    opacity: restingOpacity
    scale: showsPress ? ViewerDesign.press.rowScale : 1
    Behavior on scale { NumberAnimation { duration: ViewerDesign.pressMs; easing.type: Easing.OutQuad } }

    background: Rectangle {
        objectName: "rowHighlight"
        x: -ViewerDesign.press.rowOutset
        width: control.width + 2 * ViewerDesign.press.rowOutset
        height: control.height
        radius: control.cornerRadius
        color: ViewerPalette.rowPressHighlight
        opacity: control.showsPress ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: ViewerDesign.pressMs; easing.type: Easing.OutQuad } }
    }
}
