import QtQuick
import Vantorix.Viewer.UI

// A panel's explanatory text, wrapped to the panel's width.
Text {
    width: parent ? parent.width : implicitWidth
    horizontalAlignment: Text.AlignLeft
    font.pixelSize: 14
    color: ViewerPalette.textSecondary
    wrapMode: Text.Wrap
}
