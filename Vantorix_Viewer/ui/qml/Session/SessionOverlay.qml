import QtQuick
import Vantorix.Viewer.UI

// What covers the session while it is not live: its backdrop over the whole window, then the
// busy, taken-over or failure card, or the connecting card with its cancel button. It takes
// every click, so nothing under it can be used.
Item {
    id: root
    property var screen
    property Item behind: null
    readonly property string card: screen.overlayCard

    Rectangle {
        objectName: "overlayBackdrop"
        anchors.fill: parent
        color: root.screen.overlayBackdrop
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Loader {
        anchors.fill: parent
        active: root.card !== "connecting"
        sourceComponent: ViewerDarkModal {
            objectName: "overlayCard"
            title: root.screen.overlayTitle
            onClose: root.screen.leaveSession()
            Text {
                objectName: "overlayText"
                width: parent.width
                wrapMode: Text.Wrap
                text: root.screen.overlayText
                font.pixelSize: 15
                color: ViewerPalette.textSecondary
            }
            ViewerPrimaryButton {
                objectName: "overlayMainButton"
                width: parent.width
                visible: root.screen.overlayMainButton !== ""
                title: root.screen.overlayMainButton
                onClicked: root.screen.reconnect(root.screen.overlayMainForcesTakeover)
            }
            ViewerSecondaryButton {
                objectName: "overlaySecondButton"
                width: parent.width
                title: root.screen.overlaySecondButton
                onClicked: root.screen.leaveSession()
            }
        }
    }

    Column {
        objectName: "connectingCard"
        anchors.centerIn: parent
        visible: root.card === "connecting"
        spacing: 16
        width: Math.min(396, root.width - 48)

        Item {
            width: parent.width
            height: cardColumn.implicitHeight + 36
            Rectangle {
                anchors.fill: parent
                radius: 20
                color: Qt.rgba(ViewerPalette.glassTint.r, ViewerPalette.glassTint.g, ViewerPalette.glassTint.b, 0.46)
                border.width: 1
                border.color: ViewerPalette.glassStroke
            }
            Column {
                id: cardColumn
                x: 26
                y: 18
                width: parent.width - 52
                spacing: 10
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 11
                    SessionSpinner {
                        anchors.verticalCenter: parent.verticalCenter
                        size: 20 * 1.05
                        color: ViewerPalette.accent
                    }
                    Text {
                        objectName: "overlayHeadline"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, cardColumn.width - 32)
                        text: root.screen.overlayHeadline
                        font.pixelSize: Math.round(16.5)
                        font.weight: Font.DemiBold
                        color: "white"
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 16.5 * 0.78
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                    }
                }
                Text {
                    objectName: "overlayDetail"
                    width: parent.width
                    text: root.screen.overlayDetail
                    font.pixelSize: 13
                    color: Qt.rgba(1, 1, 1, 0.76)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
            }
        }

        ViewerPressButtonStyle {
            objectName: "overlayCancelButton"
            anchors.horizontalCenter: parent.horizontalCenter
            pressedScale: 0.95
            pressedOpacity: 0.84
            veilRadius: height / 2
            leftPadding: 18; rightPadding: 18; topPadding: 8; bottomPadding: 8
            background: ViewerGlassBackground { glassOpacity: 0.36; behind: root.behind }
            contentItem: Text {
                text: root.screen.overlayCancelButton
                font.pixelSize: Math.round(13.5)
                font.weight: Font.Medium
                color: Qt.rgba(1, 1, 1, 0.82)
            }
            onClicked: root.screen.leaveSession()
        }
    }
}
