import QtQuick
import Vantorix.Viewer.UI

// The drawer's microphone button and its panel content, shown by the open panel's name.
Column {
    property var app
    property var screen
    width: parent ? parent.width : 0
    Text {
        objectName: "drawerPanelName"
        width: parent.width
        text: parent.screen ? parent.screen.activePanel : ""
        color: ViewerPalette.textSecondary
        font.pixelSize: 14
    }
}
