import QtQuick
import Vantorix.Viewer.UI
import "ScreenChange.js" as ScreenChange

// The drawer's home panel: the connection's quality, four toggles, the entry rows into the
// other panels, quick unlock and the button that ends the session.
Column {
    id: root
    property var app
    property var screen
    readonly property var drawer: app.drawer
    objectName: "homePanel"

    ViewerPressButtonStyle {
        objectName: "qualityRow"
        implicitHeight: Math.max(32, qualityLine.implicitHeight)
        implicitWidth: qualityLine.implicitWidth
        onClicked: root.screen.activePanel = "details"
        contentItem: Item {
            Row {
                id: qualityLine
                anchors.verticalCenter: parent.verticalCenter
                spacing: 7
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: root.drawer.qualityColor
                }
                Text {
                    objectName: "qualityLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.drawer.qualityLabel
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: root.drawer.qualityColor
                }
            }
        }
    }

    Item {
        width: root.width
        height: 12 + tiles.height + 14
        Row {
            id: tiles
            y: 12
            width: parent.width
            spacing: 8
            readonly property real tileWidth: (width - 3 * spacing) / 4
            DrawerQuickTile {
                objectName: "soundTile"
                width: tiles.tileWidth
                tile: root.drawer.soundTile
                onClicked: root.drawer.pressSoundTile()
            }
            DrawerQuickTile {
                objectName: "microphoneTile"
                width: tiles.tileWidth
                tile: root.drawer.microphoneTile
                onClicked: ScreenChange.apply(root.screen, root.drawer.pressMicrophoneTile())
            }
            DrawerQuickTile {
                objectName: "keyboardTile"
                width: tiles.tileWidth
                tile: root.drawer.keyboardTile
                onClicked: root.screen.activePanel = "keyboard"
            }
            DrawerQuickTile {
                objectName: "fillTile"
                width: tiles.tileWidth
                tile: root.drawer.fillTile
                onClicked: ScreenChange.apply(root.screen, root.drawer.pressFillTile())
            }
        }
    }

    DrawerEntryGroup {
        rows: [
            { panel: "display", icon: "play.display", label: "画面与显示", value: root.drawer.displayValue, disabled: false },
            { panel: "input", icon: "computermouse", label: "操作方式", value: root.drawer.inputSummary, disabled: false },
            { panel: "audio", icon: "speaker.wave.2", label: "声音与麦克风", value: undefined, disabled: false }
        ]
        onActivated: (panel) => root.screen.activePanel = panel
    }
    Item { width: 1; height: 14 }
    DrawerEntryGroup {
        rows: [
            { panel: "clipboard", icon: "doc.on.clipboard", label: "文本剪贴板", value: undefined, disabled: root.drawer.clipboardDisabled },
            { panel: "files", icon: "arrow.up.doc", label: "文件传输", value: undefined, disabled: root.drawer.filesDisabled },
            { panel: "quickUnlock", icon: root.drawer.quickUnlockIcon, label: "快捷解锁", value: root.drawer.quickUnlockValue, disabled: root.drawer.quickUnlockDisabled },
            { panel: "details", icon: "chart.bar", label: "连接详情", value: undefined, disabled: false }
        ]
        onActivated: (panel) => {
            if (panel === "quickUnlock")
                ScreenChange.apply(root.screen, root.drawer.pressQuickUnlock())
            else
                root.screen.activePanel = panel
        }
    }
    Item { width: 1; height: 16 }
    ViewerDangerButton {
        objectName: "disconnectButton"
        width: root.width
        title: "断开连接"
        iconName: "power"
        minHeight: 46
        fontSize: 15.5
        cornerRadius: 15
        onClicked: ScreenChange.apply(root.screen, root.drawer.pressDisconnect())
    }
}
