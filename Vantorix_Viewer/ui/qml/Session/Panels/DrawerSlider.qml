import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Templates as T

// A horizontal slider tinted with the accent; greyed out while disabled.
T.Slider {
    id: control
    implicitWidth: 200
    implicitHeight: 28
    opacity: enabled ? 1 : ViewerDesign.disabledOpacity
    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth
        height: 4
        radius: 2
        color: ViewerPalette.switchTrackOff
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: ViewerPalette.accent
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: 22
        height: 22
        radius: 11
        color: ViewerPalette.textPrimary
    }
}
