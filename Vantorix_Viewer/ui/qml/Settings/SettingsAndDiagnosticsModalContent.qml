import QtQuick
import Vantorix.Viewer.UI

// The settings modal's pages: the back header on every page but the main list, then the page.
// A diagnostics page is the back header alone.
Column {
    id: root
    property var model
    spacing: 10
    width: parent ? parent.width : 0

    SettingsBackHeader {
        visible: root.model.showsBackHeader
        onBack: root.model.goBack()
    }
    Loader {
        id: page
        objectName: "page"
        width: root.width
        active: root.model.subView !== "diagnostics"
        visible: active
        sourceComponent: {
            switch (root.model.subView) {
            case "language": return languagePage
            case "hostDownload": return downloadPage
            case "about": return aboutPage
            default: return mainPage
            }
        }
    }
    Component { id: mainPage; SettingsMainPage { model: root.model } }
    Component { id: languagePage; SettingsLanguagePage { model: root.model } }
    Component { id: downloadPage; SettingsHostDownloadPage { model: root.model } }
    Component { id: aboutPage; SettingsAboutPage { model: root.model } }
}
