import QtQuick
import Vantorix.Viewer.UI

// The dialog over the session, chosen by the screen's `activeModal`: the disconnect and the
// microphone confirmations and the quick-unlock sheet. Closing sets `activeModal` to none; a
// confirmation closes first and then starts its action.
Item {
    id: root
    property var app
    property var screen
    property Item behind: null
    readonly property string modal: screen.activeModal
    readonly property var titles: ({
        disconnect: "断开连接？", enableMic: "将本机麦克风传到 Mac？",
        quickUnlock: "快捷解锁", quickUnlockEdit: "快捷解锁"
    })
    visible: modal !== ""

    Loader {
        anchors.fill: parent
        active: root.visible
        sourceComponent: ViewerDarkModal {
            objectName: "sessionDialog"
            title: root.titles[root.modal] || ""
            behind: root.behind
            onClose: root.screen.activeModal = ""
            Loader {
                width: parent.width
                sourceComponent: root.modal === "disconnect" ? disconnect
                               : root.modal === "enableMic" ? enableMic : quickUnlock
            }
        }
    }

    Component {
        id: disconnect
        Column {
            spacing: ViewerDesign.modal.contentSpacing
            Text {
                objectName: "disconnectText"
                width: parent.width
                wrapMode: Text.Wrap
                text: root.screen.disconnectText
                font.pixelSize: 15
                color: ViewerPalette.textSecondary
            }
            ViewerDangerButton {
                objectName: "confirmDisconnect"
                width: parent.width
                title: "确认断开"
                minHeight: 48
                fontSize: 16
                cornerRadius: 15
                onClicked: root.screen.confirmDisconnect()
            }
            ViewerSecondaryButton {
                objectName: "cancelDialog"
                width: parent.width
                title: "取消"
                onClicked: root.screen.activeModal = ""
            }
        }
    }
    Component {
        id: enableMic
        Column {
            spacing: ViewerDesign.modal.contentSpacing
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("开启后，Mac 上的会议或录音软件可将你的声音作为「远程麦克风」输入（不会从 Mac 扬声器播放）。退到后台或断线会自动关闭。")
                font.pixelSize: 15
                color: ViewerPalette.textSecondary
            }
            ViewerPrimaryButton {
                objectName: "confirmEnableMic"
                width: parent.width
                title: "确认开启"
                onClicked: root.screen.confirmEnableMic()
            }
            ViewerSecondaryButton {
                objectName: "cancelDialog"
                width: parent.width
                title: "取消"
                onClicked: root.screen.activeModal = ""
            }
        }
    }
    Component {
        id: quickUnlock
        QuickUnlockModalContent {
            app: root.app
            inLockedSession: true
            startInEditMode: root.modal === "quickUnlockEdit"
            onClose: root.screen.activeModal = ""
        }
    }
}
