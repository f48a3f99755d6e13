import QtQuick
import Vantorix.Viewer.UI
import Qt5Compat.GraphicalEffects

// A dialog card over the whole window. A tap on the scrim, or in the margins around the card,
// closes it once; taps on the card never do. The card is at most 420 wide with 18-point side
// margins; its content scrolls, without indicators, only when taller than the room left.
Item {
    id: root
    property string title: ""
    property Item behind: null
    default property alias content: column.data
    readonly property var m: ViewerDesign.modal
    readonly property real cardWidth: ViewerDesign.modalCardWidth(width)
    readonly property real contentRoom: Math.max(0, height - 2 * m.verticalMargin - m.paddingTop
                                                 - m.paddingBottom - header.height - m.cardSpacing)
    readonly property bool scrolls: column.implicitHeight > contentRoom
    readonly property bool gpu: GraphicsInfo.api !== GraphicsInfo.Software
    signal close()
    anchors.fill: parent

    Loader {
        objectName: "scrimBlur"
        anchors.fill: parent
        active: root.gpu && root.behind !== null
        opacity: 0.35
        sourceComponent: FastBlur {
            source: ShaderEffectSource { sourceItem: root.behind; hideSource: false }
            radius: 24
        }
    }
    Rectangle {
        objectName: "scrim"
        anchors.fill: parent
        color: ViewerPalette.modalScrim
    }
    MouseArea {
        objectName: "scrimArea"
        anchors.fill: parent
        onClicked: root.close()
    }

    Loader {
        active: root.gpu
        anchors.fill: card
        sourceComponent: DropShadow {
            source: cardShape
            horizontalOffset: 0
            verticalOffset: root.m.shadowOffsetY
            radius: root.m.shadowRadius
            samples: 41
            color: ViewerPalette.modalCardShadow
        }
    }
    Rectangle {
        id: cardShape
        anchors.fill: card
        radius: root.m.radius
        color: ViewerPalette.modalSurface
        visible: !root.gpu
    }
    Rectangle {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: root.cardWidth
        height: root.m.paddingTop + header.height + root.m.cardSpacing + flick.height + root.m.paddingBottom
        radius: root.m.radius
        color: ViewerPalette.modalSurface
        border.width: 1
        border.color: ViewerPalette.modalCardStroke

        // The card's own taps stop here.
        MouseArea { objectName: "cardArea"; anchors.fill: parent }

        Item {
            id: header
            x: root.m.paddingSide
            y: root.m.paddingTop
            width: card.width - 2 * root.m.paddingSide
            height: Math.max(titleText.implicitHeight, closeButton.height)
            Text {
                id: titleText
                objectName: "title"
                anchors.left: parent.left
                anchors.right: closeButton.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignLeft
                text: qsTr(root.title)
                font.pixelSize: root.m.titleSize
                font.weight: Font.DemiBold
                color: ViewerPalette.textPrimary
                elide: Text.ElideRight
            }
            ViewerIconButton {
                id: closeButton
                objectName: "closeButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                systemImage: "xmark"
                size: root.m.closeSize
                fill: ViewerPalette.iconButtonFill
                onClicked: root.close()
            }
        }
        Flickable {
            id: flick
            objectName: "contentFlick"
            x: root.m.paddingSide
            y: header.y + header.height + root.m.cardSpacing
            width: header.width
            height: Math.min(column.implicitHeight, root.contentRoom)
            contentWidth: width
            contentHeight: column.implicitHeight
            interactive: root.scrolls
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Column {
                id: column
                width: flick.width
                spacing: root.m.contentSpacing
            }
        }
    }
}
