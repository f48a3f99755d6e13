import QtQuick
import Vantorix.Viewer.UI

// A multi-line plain-text editor on a dark rounded field; Return inserts a line break.
Rectangle {
    id: root
    property alias text: edit.text
    property alias editor: edit
    width: parent ? parent.width : 300
    radius: 12
    color: Qt.rgba(ViewerPalette.background.r, ViewerPalette.background.g, ViewerPalette.background.b, 0.65)
    border.width: 1
    border.color: ViewerPalette.divider

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 10
        contentWidth: width
        contentHeight: edit.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        function follow(r) {
            if (contentY >= r.y) contentY = r.y
            else if (contentY + height <= r.y + r.height) contentY = r.y + r.height - height
        }
        TextEdit {
            id: edit
            width: flick.width
            // The whole field takes the taps that focus it.
            height: Math.max(implicitHeight, flick.height)
            textFormat: TextEdit.PlainText
            wrapMode: TextEdit.Wrap
            font.pixelSize: 15
            color: ViewerPalette.textPrimary
            selectionColor: ViewerPalette.selection
            onCursorRectangleChanged: flick.follow(cursorRectangle)
        }
    }
}
