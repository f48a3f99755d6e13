import QtQuick
import Vantorix.Viewer.UI

// One of the home panel's four toggles: a symbol over a one-line title on a rounded tile, mint
// while active, at 0.4 and without effect while disabled. `tile` is {symbol, title, active,
// disabled}.
ViewerPressButtonStyle {
    id: root
    property var tile: ({})
    readonly property color contentColor: tile.active ? ViewerPalette.onAccentSecondary : ViewerPalette.textPrimary
    enabled: !tile.disabled
    restingOpacity: tile.disabled ? 0.4 : 1
    veilRadius: 16
    implicitHeight: Math.max(72, column.implicitHeight + 16)
    background: Rectangle {
        objectName: "tileFill"
        radius: 16
        color: root.tile.active ? ViewerPalette.accent : Qt.rgba(1, 1, 1, 0.09)
    }
    contentItem: Item {
        Column {
            id: column
            anchors.centerIn: parent
            width: parent.width - 8
            spacing: 7
            ViewerSymbol {
                anchors.horizontalCenter: parent.horizontalCenter
                name: root.tile.symbol || ""
                size: 21
                color: root.contentColor
            }
            Text {
                objectName: "tileTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: root.tile.title || ""
                font.pixelSize: 13
                font.weight: Font.Medium
                color: root.contentColor
                maximumLineCount: 1
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 13 * 0.72
                elide: Text.ElideRight
            }
        }
    }
}
