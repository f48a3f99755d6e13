import QtQuick
import Vantorix.Viewer.UI

// The selected host: picture, name, the connect button and the access and quick-unlock rows,
// with the device-options button at the top.
Item {
    id: root
    property var model
    property var metrics
    property real windowWidth: 1040
    readonly property real u: metrics.unit

    Flickable {
        anchors.fill: parent
        contentHeight: Math.max(height, pane.implicitHeight)
        clip: true
        Column {
            id: pane
            width: parent.width
            spacing: 0
            Item { width: 1; height: 5 * root.u }
            Column {
                id: top
                width: parent.width
                spacing: 2.25 * root.u
                ViewerProductImage {
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: root.model.selectedKind
                    width: Math.min(0.9 * root.width, 1.6 * root.metrics.heroHeight)
                    height: root.metrics.heroHeight
                }
                Text {
                    objectName: "detailName"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - 32
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: root.model.selectedName
                    font.pixelSize: root.metrics.detailTitleSize
                    font.weight: Font.DemiBold
                    font.letterSpacing: -0.025 * root.metrics.detailTitleSize
                    color: ViewerPalette.textPrimary
                }
                ViewerPressButtonStyle {
                    objectName: "connectButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: root.metrics.connectWidth
                    height: root.metrics.connectHeight
                    background: Rectangle {
                        radius: root.metrics.connectCornerRadius
                        color: root.model.canConnect ? ViewerPalette.accent : ViewerPalette.inactive
                    }
                    contentItem: Item {
                        Row {
                            anchors.centerIn: parent
                            spacing: Math.max(0.4 * root.metrics.connectFontSize, 8)
                            Text {
                                objectName: "connectLabel"
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.model.connectLabel
                                font.pixelSize: root.metrics.connectFontSize
                                font.weight: Font.DemiBold
                                color: root.model.canConnect ? ViewerPalette.onAccent : Qt.rgba(1, 1, 1, 0.92)
                            }
                            ViewerSymbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: root.model.connectShowsArrow ? "arrow.forward" : ""
                                size: 0.9 * root.metrics.connectFontSize
                                color: ViewerPalette.onAccent
                            }
                        }
                    }
                    onClicked: root.model.pressConnect()
                }
                Item { width: 1; height: 1.65 * root.u }
            }
            Item { width: 1; height: Math.max(24, root.height - 5 * root.u - top.implicitHeight - card.implicitHeight) }
            Column {
                id: card
                anchors.horizontalCenter: parent.horizontalCenter
                width: root.metrics.cardWidth
                ViewerFlatRow {
                    objectName: "accessRow"
                    width: parent.width
                    iconName: "hand.raised"
                    label: "访问权限"
                    value: root.model.accessValue
                    minHeight: root.metrics.detailRowMinimumHeight
                    fontSize: root.metrics.detailRowFontSize
                    onClicked: root.model.openModal("accessPermission")
                }
                ViewerDivider { width: parent.width }
                ViewerFlatRow {
                    objectName: "quickUnlockRow"
                    width: parent.width
                    iconName: root.model.quickUnlockSymbol
                    label: "快捷解锁"
                    value: root.model.quickUnlockValue
                    minHeight: root.metrics.detailRowMinimumHeight
                    fontSize: root.metrics.detailRowFontSize
                    onClicked: root.model.openModal("quickUnlock")
                }
                Item { width: 1; height: 4.6 * root.u }
            }
        }
    }
    ViewerIconButton {
        objectName: "optionsButton"
        anchors.right: parent.right
        anchors.rightMargin: 0.025 * root.windowWidth
        anchors.top: parent.top
        anchors.topMargin: 2.65 * root.u
        systemImage: "ellipsis"
        size: Math.max(0.04 * root.windowWidth, 44)
        onClicked: root.model.openModal("deviceOptions")
    }
}
