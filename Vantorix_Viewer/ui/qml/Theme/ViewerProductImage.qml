import QtQuick
import Vantorix.Viewer.UI
import Vantorix.Host.UI

// A paired computer as the host's own full-size device drawing of the same kind.
VantorixDeviceHeroIllustration {
    id: root
    property string kind: "mini"
    formFactor: kind
    compact: false
    implicitWidth: 220
    implicitHeight: 180
    layout: ViewerDesign.productLayout(kind, width, height)
}
