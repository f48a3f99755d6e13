import QtQuick
import QtQuick.Shapes
import Vantorix.Viewer.UI

// The session screen's local input over the video canvas: the input layer, which sends this
// machine's pointer, wheel and keys to the remote side and holds the keyboard grab, and in
// trackpad mode the virtual cursor, drawn where the remote pointer is in the chosen style.
Item {
    id: root
    property var app
    property var screen
    property bool inputDisabled: false
    readonly property alias overlay: overlay

    RemoteInputOverlayItem {
        id: overlay
        objectName: "remoteInputOverlay"
        anchors.fill: parent
        input: root.app && root.app.sessionInput ? root.app.sessionInput : null
        inputDisabled: root.inputDisabled
    }

    Shape {
        id: cursor
        objectName: "virtualCursor"
        readonly property string style: overlay.input ? overlay.input.cursorStyle : "classicMac"
        readonly property bool large: style !== "classicMac"
        readonly property bool white: style === "largeWhite"
        // The arrow's tip sits on the remote pointer.
        x: overlay.virtualCursor.x
        y: overlay.virtualCursor.y
        width: 18
        height: 27
        visible: overlay.relativePointer
        scale: large ? 1.8 : 1
        transformOrigin: Item.TopLeft
        antialiasing: true

        ShapePath {
            fillColor: cursor.white ? "white" : "black"
            strokeColor: cursor.white ? "black" : "white"
            strokeWidth: 1.2
            joinStyle: ShapePath.MiterJoin
            startX: 0; startY: 0
            PathLine { x: 0; y: 20 }
            PathLine { x: 4.8; y: 15.6 }
            PathLine { x: 8; y: 23 }
            PathLine { x: 11; y: 21.7 }
            PathLine { x: 7.9; y: 14.5 }
            PathLine { x: 14.2; y: 14.5 }
            PathLine { x: 0; y: 0 }
        }
    }
}
