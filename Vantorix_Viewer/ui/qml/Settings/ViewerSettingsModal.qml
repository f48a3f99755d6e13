import QtQuick
import Vantorix.Viewer.UI

// The settings modal as the home screen shows it: the dark modal titled "设置" with its pages,
// mirrored for a right-to-left interface language.
ViewerDarkModal {
    id: root
    property var model
    property bool rightToLeft: false
    title: "设置"
    LayoutMirroring.enabled: rightToLeft
    LayoutMirroring.childrenInherit: true
    SettingsAndDiagnosticsModalContent { model: root.model }
}
