import QtQuick
import Vantorix.Viewer.UI

// The title of a panel (the open one unless told) in the drawer's header, on one line.
Text {
    property var app
    property var screen
    property string panel: screen.activePanel
    objectName: "drawerTitle"
    text: app.drawer.titles[panel] || ""
    horizontalAlignment: Text.AlignLeft
    font.pixelSize: 20
    font.weight: Font.DemiBold
    font.letterSpacing: -0.3
    color: ViewerPalette.textPrimary
    elide: Text.ElideRight
    maximumLineCount: 1
}
