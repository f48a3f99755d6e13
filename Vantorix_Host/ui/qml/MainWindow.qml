import QtQuick
import QtQuick.Window
import Vantorix.Host.UI

// The host's main window: fixed 816 × 536, the sidebar, a divider and the current page, with a
// slot for a modal overlay over all of it. Made once and hidden, never destroyed, when closed.
// Laid out by anchors only, so a right-to-left language mirrors all of it.
Window {
    id: window
    property var host
    property var drafts
    property var language
    property var presenter
    // A modal panel laid over the whole window while set (the device editor).
    property Component overlay: window.host.editorOpen ? deviceEditor : null

    width: 816
    height: 536
    minimumWidth: 816
    maximumWidth: 816
    minimumHeight: 536
    maximumHeight: 536
    color: HostPalette.canvas
    title: ""

    // Closing by the window manager does what the window's own close does.
    onClosing: (close) => {
        close.accepted = false
        window.presenter.closeWindow()
    }

    Item {
        id: root
        objectName: "mainRoot"
        anchors.fill: parent
        LayoutMirroring.enabled: window.language ? window.language.rightToLeft : false
        LayoutMirroring.childrenInherit: true

        Sidebar {
            id: sidebar
            objectName: "sidebar"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            host: window.host
            // Under an overlay nothing of the window takes a click.
            enabled: window.overlay === null
            onCloseWindow: window.presenter.closeWindow()
        }
        Rectangle {
            id: divider
            anchors.left: sidebar.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: HostPalette.hairline
        }
        Loader {
            id: pageArea
            objectName: "page_" + window.host.currentPage
            enabled: window.overlay === null
            anchors.left: divider.right
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.topMargin: 38
            anchors.leftMargin: 40
            anchors.rightMargin: 40
            anchors.bottomMargin: 28
            sourceComponent: window.host.currentPage === "permissions" ? permissionsPage
                           : window.host.currentPage === "pair" ? pairPage
                           : window.host.currentPage === "success" ? successPage
                           : window.host.currentPage === "devices" ? devicesPage
                           : introPage
        }
        Loader {
            objectName: "overlaySlot"
            anchors.fill: parent
            active: window.overlay !== null
            sourceComponent: window.overlay
        }
    }

    Component { id: permissionsPage; PermissionsPage { host: window.host } }
    Component { id: pairPage; PairPage { host: window.host; drafts: window.drafts } }
    Component {
        id: successPage
        SuccessPage {
            host: window.host
            onCloseWindow: window.presenter.closeWindow()
        }
    }
    Component { id: introPage; IntroPage { host: window.host } }
    Component {
        id: devicesPage
        DevicesPage {
            host: window.host
            onCloseWindow: window.presenter.closeWindow()
        }
    }
    Component { id: deviceEditor; DeviceEditor { host: window.host } }
}
