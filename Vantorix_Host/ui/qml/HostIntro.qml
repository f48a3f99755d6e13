import QtQuick
import Vantorix.Host.UI

// A page's title block: title over a subtitle that wraps, 24 points of space below.
Item {
    id: root
    property string title
    property string subtitle
    implicitWidth: Math.max(titleText.implicitWidth, subtitleText.implicitWidth)
    implicitHeight: column.implicitHeight + 24

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 10
        Text {
            id: titleText
            objectName: "introTitle"
            anchors.left: parent.left
            text: qsTr(root.title)
            color: HostPalette.textPrimary
            font.pixelSize: 28
            font.bold: true
            font.letterSpacing: -0.7
        }
        Text {
            id: subtitleText
            objectName: "introSubtitle"
            width: parent.width
            text: qsTr(root.subtitle)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            // Set, so that a right-to-left layout mirrors it to the right.
            horizontalAlignment: Text.AlignLeft
            color: HostPalette.textSecondary
            font.pixelSize: 14
        }
    }
}
