import QtQuick
import Vantorix.Viewer.UI

// One of our own line symbols, keyed by its name, drawn `size` points square in `color`, its
// lines as heavy as the font `weight`.
Item {
    id: root
    property string name: ""
    property real size: 14
    property color color: "white"
    property int weight: Font.Normal
    visible: name !== ""
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Image {
        anchors.fill: parent
        sourceSize: Qt.size(Math.ceil(root.size * 2), Math.ceil(root.size * 2))
        source: root.name === "" ? ""
            : "image://viewericon/" + String(root.color).substring(1)
              + (root.weight === Font.Normal ? "" : "/" + root.weight) + "/" + root.name
        fillMode: Image.PreserveAspectFit
        // Directional symbols point the other way in a right-to-left layout.
        mirror: root.LayoutMirroring.enabled && /^(chevron|arrow)\./.test(root.name)
        smooth: true
    }
}
