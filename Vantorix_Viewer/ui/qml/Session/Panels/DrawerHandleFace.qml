import QtQuick
import Vantorix.Viewer.UI

// The face of the drawer handle.
Rectangle {
    property var app
    property var screen
    property bool compact: false
    radius: width / 2
    color: Qt.rgba(1, 1, 1, 0.12)
    border.width: 1
    border.color: ViewerPalette.glassStroke
}
