import QtQuick
import Vantorix.Host.UI

// A modal panel over a window's content. A click on the backdrop or on the close button calls
// `close` once; the caller removes the overlay. Content taller than the room scrolls.
Item {
    id: root
    property string title
    // False for a title that is user data (a device's name): shown as it is, never looked up.
    property bool titleIsKey: true
    signal close()
    default property alias content: contentColumn.data
    readonly property bool scrolls: flick.interactive
    readonly property Item contentItem: contentColumn

    anchors.fill: parent

    Rectangle {
        id: backdrop
        objectName: "backdrop"
        anchors.fill: parent
        color: Qt.rgba(4 / 255, 11 / 255, 20 / 255, 0.58)
        TapHandler {
            id: backdropTap
            onTapped: {
                const p = panel.mapFromItem(backdrop, backdropTap.point.position)
                if (!panel.contains(p)) root.close()
            }
        }
    }
    Rectangle {
        id: panel
        objectName: "panel"
        width: 420
        readonly property real chrome: 22 + header.height + 14 + 24
        height: Math.min(chrome + contentColumn.implicitHeight, root.height - 32)
        anchors.centerIn: parent
        radius: 22
        color: HostPalette.panel
        border.width: 1
        border.color: HostPalette.panelStroke

        Item {
            id: header
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.topMargin: 22
            height: Math.max(titleText.implicitHeight, 32)
            Text {
                id: titleText
                objectName: "overlayTitle"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: root.titleIsKey ? qsTr(root.title) : root.title
                color: "white"
                font.pixelSize: 20
                font.weight: Font.DemiBold
            }
            Rectangle {
                objectName: "closeButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                radius: 16
                color: HostPalette.softFill
                HostSymbol { anchors.centerIn: parent; name: "xmark"; size: 13; color: HostPalette.textPrimary }
                TapHandler { onTapped: root.close() }
            }
        }
        Flickable {
            id: flick
            objectName: "contentScroll"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: header.bottom
            anchors.bottom: parent.bottom
            anchors.leftMargin: 24
            anchors.rightMargin: 24
            anchors.topMargin: 14
            anchors.bottomMargin: 24
            clip: true
            contentWidth: width
            contentHeight: contentColumn.implicitHeight
            interactive: contentHeight > height + 0.5
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: contentColumn
                width: flick.width
                spacing: 12
            }
        }
    }
}
