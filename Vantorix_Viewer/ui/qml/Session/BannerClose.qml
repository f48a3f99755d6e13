import QtQuick
import Vantorix.Viewer.UI

// The small close cross of a banner, regular unless told.
ViewerPressButtonStyle {
    id: root
    property int weight: Font.Normal
    pressedScale: 0.95
    pressedOpacity: 0.84
    padding: 3
    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
    contentItem: ViewerSymbol {
        name: "xmark"
        size: 11
        weight: root.weight
        color: ViewerPalette.textSecondary
    }
}
