import QtQuick
import Vantorix.Host.UI

// The scroll indicator of a Flickable: a thin bar at its trailing edge, shown while the content
// scrolls, as long and as far down as the part in view.
Rectangle {
    id: mark
    property Flickable flickable

    visible: flickable.interactive
    anchors.right: flickable.right
    anchors.rightMargin: -8
    y: flickable.y + flickable.visibleArea.yPosition * flickable.height
    width: 3
    height: flickable.visibleArea.heightRatio * flickable.height
    radius: 1.5
    color: HostPalette.textSecondary
    opacity: 0.5
}
