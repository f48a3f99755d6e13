import QtQuick
import Vantorix.Viewer.UI

// What the drawer's scroll area holds: the content of a panel, the open one unless told.
Column {
    id: root
    property var app
    property var screen
    property string panel: screen.activePanel
    objectName: "drawerContent"
    width: parent ? parent.width : 328
    bottomPadding: 20

    Loader {
        objectName: "panelLoader"
        width: root.width
        sourceComponent: {
            switch (root.panel) {
            case "home": return home
            case "display": return display
            case "input": return input
            case "audio": return audio
            case "clipboard": return clipboard
            case "files": return files
            case "details": return details
            case "keyboard": return keyboard
            }
            return null
        }
    }

    Component { id: home; DrawerHomePanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: display; DrawerDisplayPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: input; DrawerInputPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: audio; DrawerAudioPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: clipboard; DrawerClipboardPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: files; DrawerFilesPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: details; DrawerDetailsPanel { app: root.app; screen: root.screen; width: root.width } }
    Component { id: keyboard; DrawerKeyboardPanel { app: root.app; screen: root.screen; width: root.width } }
}
