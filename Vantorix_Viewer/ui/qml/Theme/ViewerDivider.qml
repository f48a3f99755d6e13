import QtQuick
import Vantorix.Viewer.UI

// A 1-point separator line across the full width.
Rectangle {
    implicitHeight: 1
    height: 1
    color: ViewerPalette.divider
}
