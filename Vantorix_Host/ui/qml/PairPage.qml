import QtQuick
import QtQuick.Window
import Vantorix.Host.UI

// The pair page in its three states: confirmation of a viewer's safety number, the open
// invite with its QR code and code, or the expired invite. `host` is the QtHostState,
// `drafts` the window's MainWindowDrafts (the check box of the safety-number check).
Item {
    id: page
    property var host
    property var drafts
    readonly property bool sasMatchedChecked: drafts.sasMatchedChecked

    Loader {
        anchors.fill: parent
        sourceComponent: page.host.pairPageState === "confirmation" ? confirmation
                       : page.host.pairPageState === "invite" ? invite : expired
    }

    Component {
        id: countdown
        Row {
            spacing: 5
            HostSymbol { name: "clock"; size: 13; color: HostPalette.textSecondary; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "countdown"
                text: page.host.countdownText
                color: HostPalette.textSecondary
                font.pixelSize: 13
                font.family: "monospace"
            }
        }
    }

    Component {
        id: confirmation
        Item {
            HostIntro {
                id: intro
                anchors.left: parent.left
                anchors.right: parent.right
                title: "确认是你的设备"
                subtitle: "仅在两端显示的核对码一致时允许配对。"
            }
            Column {
                id: body
                anchors.top: intro.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                Rectangle {
                    width: parent.width
                    height: Math.max(69, card.implicitHeight + 20)
                    radius: 12
                    color: Qt.rgba(1, 1, 1, 0.05)
                    HostSymbol {
                        id: viewerIcon
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        name: page.host.pendingViewerSymbol
                        size: 26
                        color: HostPalette.mint
                    }
                    Column {
                        id: card
                        anchors.left: viewerIcon.right
                        anchors.leftMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        Text {
                            text: page.host.pendingViewerName
                            textFormat: Text.PlainText
                            color: HostPalette.textPrimary
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        Loader { sourceComponent: countdown }
                    }
                    Text {
                        objectName: "sasCode"
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.host.sasCode
                        color: HostPalette.mint
                        font.pixelSize: 31
                        font.weight: Font.DemiBold
                        font.family: "monospace"
                    }
                }
                Item { width: 1; height: 14 }
                Item {
                    objectName: "sasCheckBox"
                    readonly property bool checked: page.sasMatchedChecked
                    width: parent.width
                    height: Math.max(20, checkLabel.implicitHeight)
                    Rectangle {
                        id: box
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                        radius: 4
                        color: page.sasMatchedChecked ? HostPalette.mint : "transparent"
                        border.width: 1
                        border.color: page.sasMatchedChecked ? HostPalette.mint : HostPalette.textSecondary
                        HostSymbol { anchors.centerIn: parent; name: page.sasMatchedChecked ? "checkmark" : ""; size: 12; color: HostPalette.mintInk }
                    }
                    Text {
                        id: checkLabel
                        anchors.left: box.right
                        anchors.leftMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("我已核对两台设备上的数字一致")
                        color: HostPalette.textPrimary
                        font.pixelSize: 14
                    }
                    TapHandler { onTapped: page.drafts.sasMatchedChecked = !page.drafts.sasMatchedChecked }
                }
                Item { width: 1; height: 16 }
                HostAccessEditor {
                    width: parent.width
                    inputPermissionGranted: page.host.accessibilityGranted
                    access: page.host.pairingAccess
                    trustedWithoutConfirm: page.host.pairingTrustedWithoutConfirm
                    onAccessEdited: (value) => page.host.setPairingAccess(value)
                    onTrustedWithoutConfirmEdited: (value) => page.host.setPairingTrustedWithoutConfirm(value)
                }
                Item { width: 1; height: 8; visible: errorLine.visible }
                Text {
                    id: errorLine
                    objectName: "pairingErrorLine"
                    width: parent.width
                    visible: text !== ""
                    text: page.host.pairingErrorLine
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    color: HostPalette.danger
                    font.pixelSize: 13
                }
            }
            HostFlatButton {
                objectName: "rejectButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                title: "拒绝配对"
                tint: HostPalette.danger
                onAction: page.host.cancelPairing()
            }
            HostPrimaryButton {
                objectName: "confirmButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                title: "确认配对"
                icon: "checkmark"
                disabled: !page.sasMatchedChecked
                onAction: page.host.approvePairing()
            }
        }
    }

    Component {
        id: invite
        Item {
            HostIntro {
                id: intro
                anchors.left: parent.left
                anchors.right: parent.right
                title: "添加主控设备"
                subtitle: "在 iPad 或 iPhone 上打开「我的 Mac」，点右上角的「＋」扫码。"
            }
            Rectangle {
                id: qrCard
                objectName: "qrCode"
                anchors.left: parent.left
                anchors.top: intro.bottom
                visible: qr.status === Image.Ready
                width: visible ? 188 : 0
                height: 188
                radius: 12
                color: "white"
                Image {
                    id: qr
                    anchors.centerIn: parent
                    width: 164
                    height: 164
                    smooth: false
                    cache: false
                    source: page.host.inviteLink === "" ? ""
                          : "image://qr/" + Screen.devicePixelRatio + "/" + Qt.btoa(page.host.inviteLink)
                }
            }
            Column {
                id: codeColumn
                anchors.left: qrCard.right
                anchors.right: parent.right
                anchors.leftMargin: qrCard.visible ? 30 : 0
                anchors.verticalCenter: qrCard.verticalCenter
                spacing: 6
                Text {
                    width: parent.width
                    text: qsTr("也可以手动输入配对码")
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    color: HostPalette.textSecondary
                    font.pixelSize: 14
                }
                TextEdit {
                    objectName: "inviteCode"
                    readOnly: true
                    selectByMouse: true
                    text: page.host.inviteCode
                    color: HostPalette.textPrimary
                    font.pixelSize: 31
                    font.weight: Font.DemiBold
                    font.family: "monospace"
                }
                Loader { sourceComponent: countdown }
                Item { width: 1; height: 6 }
                HostFlatButton {
                    objectName: "refreshButton"
                    title: "刷新配对码"
                    icon: "arrow.clockwise"
                    tint: HostPalette.mint
                    onAction: page.host.generatePairingCode()
                }
            }
            Item {
                id: lockRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: qrCard.bottom
                anchors.topMargin: 20
                height: lockText.implicitHeight
                HostSymbol { id: lockIcon; name: "lock"; size: 13; color: HostPalette.textSecondary; anchors.left: parent.left; y: 2 }
                Text {
                    id: lockText
                    anchors.left: lockIcon.right
                    anchors.leftMargin: 8
                    anchors.right: parent.right
                    text: qsTr("端到端加密配对码，仅本次有效，120 秒后自动失效。")
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    color: HostPalette.textSecondary
                    font.pixelSize: 13
                }
            }
            // A failed refresh keeps the open invite; its reason is shown here.
            Text {
                objectName: "pairingErrorLine"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: lockRow.bottom
                anchors.topMargin: 8
                visible: text !== ""
                text: page.host.pairingErrorLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                color: HostPalette.danger
                font.pixelSize: 13
            }
            HostFlatButton {
                objectName: "backButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                title: page.host.inviteBackTitle
                tint: HostPalette.textSecondary
                onAction: page.host.cancelPairing()
            }
        }
    }

    Component {
        id: expired
        Item {
            HostIntro {
                id: intro
                anchors.left: parent.left
                anchors.right: parent.right
                title: "配对已过期或未生成"
                subtitle: page.host.expiredSubtitle
            }
            HostSymbol {
                anchors.left: parent.left
                anchors.top: intro.bottom
                anchors.topMargin: 12
                name: "exclamationmark.circle"
                size: 48
                color: HostPalette.warning
            }
            HostFlatButton {
                objectName: "cancelPairingButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                title: "取消配对"
                tint: HostPalette.textSecondary
                onAction: page.host.leavePairPage()
            }
            HostPrimaryButton {
                objectName: "generateButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                title: "生成新码"
                onAction: page.host.generatePairingCode()
            }
        }
    }
}
