import QtQuick
import Vantorix.Viewer.UI

// The open panel's title in the drawer's header, on one line.
Text {
    property var app
    property var screen
    objectName: "drawerTitle"
    text: app.drawer.titles[screen.activePanel] || ""
    horizontalAlignment: Text.AlignLeft
    font.pixelSize: 20
    font.weight: Font.DemiBold
    font.letterSpacing: -0.3
    color: ViewerPalette.textPrimary
    elide: Text.ElideRight
    maximumLineCount: 1
}
