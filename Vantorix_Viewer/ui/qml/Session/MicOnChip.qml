import QtQuick
import Vantorix.Viewer.UI

// "麦克风开启": shown while the remote microphone is on; a tap turns it off.
ViewerPressButtonStyle {
    id: root
    objectName: "micChip"
    property bool compact: false
    property Item behind: null
    readonly property real textSize: compact ? 12 : 13.5
    pressedScale: 0.95
    pressedOpacity: 0.84
    leftPadding: 12; rightPadding: 12; topPadding: 6; bottomPadding: 6
    background: Item {
        ViewerGlassBackground { glassOpacity: 0.48; behind: root.behind }
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(ViewerPalette.warningText.r, ViewerPalette.warningText.g,
                                  ViewerPalette.warningText.b, 0.42)
        }
    }
    contentItem: Row {
        spacing: 6
        ViewerSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: "mic.fill"
            size: root.textSize
            color: ViewerPalette.warningText
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("麦克风开启")
            font.pixelSize: root.textSize
            font.weight: Font.DemiBold
            color: ViewerPalette.warningText
        }
    }
}
