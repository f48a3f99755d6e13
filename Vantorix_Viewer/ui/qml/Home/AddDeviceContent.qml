import QtQuick
import QtQuick.Controls.Basic
import Vantorix.Viewer.UI

// Pairing a new host by its 6-digit code or its pasted link; the safety number while the host
// confirms; the success card. Which step shows is the model's.
Column {
    id: root
    property var model
    property string mode: "code"
    property string codeInput: ""
    property string linkInput: ""
    readonly property string step: model ? model.addDeviceStep : "form"
    spacing: 14

    // Form.
    Column {
        objectName: "pairingForm"
        width: parent.width
        visible: root.step === "form"
        spacing: 14
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("在 Mac 菜单栏打开「添加主控设备」，扫描配对码或输入 6 位数字并在 Mac 上确认。")
            font.pixelSize: 14
            color: ViewerPalette.textSecondary
        }
        Rectangle {
            width: parent.width
            height: Math.max(hint.implicitHeight, 16) + 18
            radius: 11
            color: Qt.rgba(16 / 255, 19 / 255, 24 / 255, 0.6)
            border.width: 1
            border.color: ViewerPalette.divider
            Row {
                id: hint
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 24
                spacing: 8
                ViewerSymbol { anchors.verticalCenter: parent.verticalCenter; name: "laptopcomputer.and.arrow.down"; size: 14; color: ViewerPalette.accent }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 14 - download.width - 24
                    wrapMode: Text.Wrap
                    text: qsTr("Mac 上还没安装 Vantorix Host？")
                    font.pixelSize: 13
                    color: ViewerPalette.textSecondary
                }
                // Opens the host program's download page in the browser.
                Row {
                    id: download
                    objectName: "hostDownloadLink"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("前往官网下载")
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: ViewerPalette.accent
                    }
                    ViewerSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.up.right"
                        size: 11
                        color: ViewerPalette.accent
                    }
                    TapHandler { onTapped: root.model.openHostDownloadPage() }
                }
            }
        }
        Rectangle {
            width: parent.width
            height: 42
            radius: 11
            color: Qt.rgba(1, 1, 1, 0.05)
            Row {
                anchors.fill: parent
                anchors.margins: 4
                spacing: 4
                Repeater {
                    model: [{ mode: "qr", title: "扫码配对" }, { mode: "code", title: "6 位配对码" }]
                    ViewerPressButtonStyle {
                        objectName: "segment_" + modelData.mode
                        width: (parent.width - 4) / 2
                        height: 34
                        background: Rectangle {
                            radius: 9
                            color: root.mode === modelData.mode ? Qt.rgba(55 / 255, 66 / 255, 72 / 255, 1) : "transparent"
                        }
                        contentItem: Text {
                            text: qsTr(modelData.title)
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: root.mode === modelData.mode ? ViewerPalette.accent : ViewerPalette.textPrimary
                        }
                        onClicked: root.mode = modelData.mode
                    }
                }
            }
        }
        // Code mode.
        Column {
            width: parent.width
            visible: root.mode === "code"
            spacing: 14
            Rectangle {
                width: parent.width
                height: codeField.implicitHeight + 28
                radius: 12
                color: Qt.rgba(16 / 255, 19 / 255, 24 / 255, 0.65)
                border.width: 1
                border.color: ViewerPalette.divider
                TextInput {
                    id: codeField
                    objectName: "codeField"
                    anchors.fill: parent
                    anchors.topMargin: 14
                    anchors.bottomMargin: 14
                    horizontalAlignment: TextInput.AlignHCenter
                    font.pixelSize: 28
                    font.weight: Font.Bold
                    font.family: "monospace"
                    color: ViewerPalette.textPrimary
                    text: root.codeInput
                    // Keeps only what pairing takes: the first six decimal digits, as ASCII.
                    onTextEdited: {
                        const kept = root.model.filterCode(text)
                        root.codeInput = kept
                        if (text !== kept) text = kept
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: codeField.text.length === 0
                        text: qsTr("输入 6 位数字配对码")
                        font.pixelSize: 18
                        color: ViewerPalette.textSecondary
                    }
                }
            }
            ViewerPrimaryButton {
                objectName: "codePairButton"
                width: parent.width
                title: { root.model.isPairingBusy; return root.model.codeButtonTitle() }
                disabled: { root.model.isPairingBusy; return !root.model.codeButtonEnabled(root.codeInput) }
                onClicked: root.model.pairWithCode(root.codeInput)
            }
        }
        // Link mode (the scan mode on a desktop: the pasted link).
        Column {
            width: parent.width
            visible: root.mode === "qr"
            spacing: 14
            Rectangle {
                width: parent.width
                height: linkField.implicitHeight + 26
                radius: 12
                color: Qt.rgba(16 / 255, 19 / 255, 24 / 255, 0.65)
                border.width: 1
                border.color: ViewerPalette.divider
                TextInput {
                    id: linkField
                    objectName: "linkField"
                    anchors.fill: parent
                    anchors.margins: 13
                    font.pixelSize: 14
                    color: ViewerPalette.textPrimary
                    clip: true
                    text: root.linkInput
                    onTextEdited: root.linkInput = text
                    Text {
                        visible: linkField.text.length === 0
                        text: qsTr("或粘贴配对链接")
                        font.pixelSize: 14
                        color: ViewerPalette.textSecondary
                    }
                }
            }
            ViewerPrimaryButton {
                objectName: "linkPairButton"
                width: parent.width
                title: { root.model.isPairingBusy; return root.model.linkButtonTitle() }
                disabled: { root.model.isPairingBusy; return !root.model.linkButtonEnabled(root.linkInput) }
                onClicked: root.model.pairWithLink(root.linkInput)
            }
        }
        Text {
            objectName: "pairingError"
            width: parent.width
            wrapMode: Text.Wrap
            visible: root.model.pairingError !== ""
            text: root.model.pairingError
            font.pixelSize: 13
            color: ViewerPalette.danger
        }
    }

    // Verification: the safety number while the host confirms.
    Column {
        objectName: "pairingVerification"
        width: parent.width
        visible: root.step === "verification"
        spacing: 14
        topPadding: 8
        bottomPadding: 8
        BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible; width: 28; height: 28 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("请在 Mac 上核对 4 位安全码并点确认")
            font.pixelSize: 15
            font.weight: Font.Medium
            color: ViewerPalette.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.pendingHostName
            font.pixelSize: 13
            color: ViewerPalette.textSecondary
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: sas.implicitWidth + 52
            height: sas.implicitHeight + 24
            radius: 16
            color: Qt.rgba(16 / 255, 19 / 255, 24 / 255, 0.75)
            border.width: 1
            border.color: Qt.rgba(164 / 255, 248 / 255, 215 / 255, 0.35)
            Text {
                id: sas
                objectName: "safetyNumber"
                anchors.centerIn: parent
                text: root.model.pendingSasCode
                font.pixelSize: 40
                font.weight: Font.Bold
                font.family: "monospace"
                color: ViewerPalette.accent
            }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("如 Mac 显示数字不一致，请立即在 Mac 上拒绝。")
            font.pixelSize: 13
            color: ViewerPalette.textSecondary
        }
    }

    // Success.
    Column {
        objectName: "pairingSuccess"
        width: parent.width
        visible: root.step === "success"
        spacing: 14
        topPadding: 8
        bottomPadding: 8
        ViewerSymbol { anchors.horizontalCenter: parent.horizontalCenter; name: "checkmark.circle.fill"; size: 46; color: ViewerPalette.accent }
        Text {
            objectName: "pairedTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.pairedTitle
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: ViewerPalette.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.pairedAccessLine
            font.pixelSize: 14
            color: ViewerPalette.textSecondary
        }
        ViewerPrimaryButton {
            width: parent.width
            title: "试连一次"
            onClicked: root.model.testPairedHost()
        }
        ViewerSecondaryButton {
            width: parent.width
            title: "完成"
            onClicked: root.model.closeModal()
        }
    }
}
