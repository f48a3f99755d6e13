import QtQuick
import Vantorix.Viewer.UI

// The title of the open drawer panel.
Text {
    property var app
    property var screen
    text: screen ? screen.activePanel : ""
    color: ViewerPalette.textPrimary
    font.pixelSize: 17
    font.weight: Font.DemiBold
}
