import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic as Basic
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
    // The history and settings pages' model.
    property var pages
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
            controllerAvailable: window.presenter ? window.presenter.controllerWindowAvailable : false
            onOpenController: window.presenter.openControllerWindow()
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
                           : window.host.currentPage === "history" && window.pages ? historyPage
                           : window.host.currentPage === "settings" && window.pages ? settingsPage
                           : window.host.currentPage === "devices" ? devicesPage
                           : introPage
        }
        // Without a tray the popover's pause, stop, export and quit are here.
        Rectangle {
            id: fallbackMenuButton
            objectName: "fallbackMenuButton"
            readonly property var menu: window.presenter ? window.presenter.menu : null
            visible: menu !== null && !window.presenter.trayItemShown
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.leftMargin: 14
            anchors.topMargin: 14
            width: 30
            height: 30
            radius: 15
            color: menuHover.hovered ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.08)
            border.color: Qt.rgba(1, 1, 1, 0.12)
            border.width: 0.8
            Column {
                anchors.centerIn: parent
                spacing: 3
                Repeater {
                    model: 3
                    Rectangle { width: 12; height: 1.6; radius: 0.8; color: Qt.rgba(1, 1, 1, 0.85) }
                }
            }
            HoverHandler { id: menuHover }
            TapHandler { onTapped: fallbackMenu.open() }
            Basic.Popup {
                id: fallbackMenu
                objectName: "fallbackMenu"
                y: fallbackMenuButton.height + 4
                width: 240
                padding: 6
                onClosed: if (fallbackMenuButton.menu) fallbackMenuButton.menu.cancelQuit()
                background: Rectangle {
                    radius: 9
                    color: HostPalette.panel
                    border.color: HostPalette.panelStroke
                    border.width: 1
                }
                contentItem: Column {
                    LayoutMirroring.enabled: root.LayoutMirroring.enabled
                    LayoutMirroring.childrenInherit: true
                    spacing: 2
                    Repeater {
                        model: fallbackMenuButton.menu ? [
                            { name: "fallbackPause", title: fallbackMenuButton.menu.pauseTitle, enabled: true },
                            { name: "fallbackStop", title: "立即停止", enabled: fallbackMenuButton.menu.hasSession },
                            { name: "fallbackExport", title: "导出诊断日志", enabled: true },
                            { name: "fallbackQuit", title: "退出 %@", enabled: !fallbackMenuButton.menu.confirmQuit }
                        ] : []
                        Rectangle {
                            required property var modelData
                            objectName: modelData.name
                            width: 228
                            height: 30
                            radius: 6
                            opacity: modelData.enabled ? 1 : 0.36
                            color: entryHover.hovered && modelData.enabled ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                            Text {
                                anchors.left: parent.left
                                anchors.leftMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTr(parent.modelData.title).replace("%@", "Vantorix")
                                color: parent.modelData.name === "fallbackQuit" ? HostPalette.danger : HostPalette.textPrimary
                                font.pixelSize: 13
                            }
                            HoverHandler { id: entryHover }
                            TapHandler {
                                enabled: parent.modelData.enabled
                                onTapped: {
                                    const m = fallbackMenuButton.menu
                                    const name = parent.modelData.name
                                    if (name === "fallbackPause") { m.pauseOrResume(); fallbackMenu.close() }
                                    else if (name === "fallbackStop") { m.stopNow(); fallbackMenu.close() }
                                    else if (name === "fallbackExport") { m.exportDiagnostics(); fallbackMenu.close() }
                                    else m.requestQuit()
                                }
                            }
                        }
                    }
                    Column {
                        visible: fallbackMenuButton.menu !== null && fallbackMenuButton.menu.confirmQuit
                        width: 228
                        spacing: 8
                        padding: 6
                        Text {
                            width: 216
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                            text: qsTr("所有会话都会结束。再次打开前，设备无法连接这台 Mac。")
                            color: HostPalette.textSecondary
                            font.pixelSize: 12
                        }
                        Item {
                            width: 216
                            height: fallbackConfirm.implicitHeight
                            HostSoftButton {
                                objectName: "fallbackCancelQuit"
                                anchors.left: parent.left
                                title: "取消"
                                onAction: fallbackMenuButton.menu.cancelQuit()
                            }
                            HostDangerButton {
                                id: fallbackConfirm
                                objectName: "fallbackConfirmQuit"
                                anchors.right: parent.right
                                title: "确认退出"
                                onAction: fallbackMenuButton.menu.confirmQuitNow()
                            }
                        }
                    }
                }
            }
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
        id: historyPage
        HistoryPage {
            host: window.host
            pages: window.pages
            onCloseWindow: window.presenter.closeWindow()
        }
    }
    Component { id: settingsPage; SettingsPage { host: window.host; pages: window.pages } }
    Component {
        id: devicesPage
        DevicesPage {
            host: window.host
            onCloseWindow: window.presenter.closeWindow()
        }
    }
    Component { id: deviceEditor; DeviceEditor { host: window.host } }
}
