import QtQuick
import Vantorix.Viewer.UI

// The quick-unlock sheet of one paired host: its saved state (header card, the prompt switch,
// unlock, update, clear) or its edit state (explanation, password field with the eye, the
// prompt switch, the error line, save, cancel). The sheet's object decides; this draws. The
// typed text goes to it at every edit and never comes back.
Column {
    id: root
    property var app
    property bool inLockedSession: false
    property bool startInEditMode: false
    signal close()
    spacing: 12

    QuickUnlockSheetState {
        id: sheet
        objectName: "quickUnlockSheet"
        app: root.app
        inLockedSession: root.inLockedSession
        startInEditMode: root.startInEditMode
        onCloseRequested: root.close()
        onDraftCleared: field.text = ""
    }
    readonly property alias sheet: sheet
    readonly property bool saved: sheet.showsSavedState

    // Saved state.
    Rectangle {
        objectName: "headerCard"
        visible: root.saved
        width: root.width
        height: headerRow.implicitHeight + 28
        radius: 14
        color: Qt.rgba(ViewerPalette.accent.r, ViewerPalette.accent.g, ViewerPalette.accent.b, 0.09)
        border.width: 1
        border.color: Qt.rgba(ViewerPalette.accent.r, ViewerPalette.accent.g, ViewerPalette.accent.b, 0.24)
        Row {
            id: headerRow
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 12
            ViewerSymbol {
                y: 1
                name: "checkmark.shield.fill"
                size: 22
                color: ViewerPalette.accent
            }
            Column {
                width: parent.width - 34
                spacing: 4
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: sheet.headerTitle
                    font.pixelSize: Math.round(15.5)
                    font.weight: Font.DemiBold
                    color: ViewerPalette.textPrimary
                }
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: sheet.headerLine
                    font.pixelSize: Math.round(13.5)
                    color: ViewerPalette.textSecondary
                }
            }
        }
    }

    // Edit state.
    Text {
        objectName: "explanation"
        visible: !root.saved
        width: root.width
        wrapMode: Text.Wrap
        text: sheet.explanation
        font.pixelSize: 14
        color: ViewerPalette.textSecondary
    }
    Rectangle {
        objectName: "passwordCard"
        visible: !root.saved
        width: root.width
        height: Math.max(30, field.implicitHeight) + 24
        radius: 12
        color: Qt.rgba(ViewerPalette.background.r, ViewerPalette.background.g, ViewerPalette.background.b, 0.65)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.17)
        TextInput {
            id: field
            objectName: "unlockPasswordField"
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 28 - 10 - eye.width
            echoMode: sheet.revealPassword ? TextInput.Normal : TextInput.Password
            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
            font.pixelSize: 16
            color: ViewerPalette.textPrimary
            selectionColor: ViewerPalette.selection
            clip: true
            onTextChanged: sheet.setPasswordDraft(text)
            // Return does nothing.
            Keys.onReturnPressed: event => event.accepted = true
            Keys.onEnterPressed: event => event.accepted = true
            Text {
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                visible: field.text === ""
                text: qsTr("请输入 Mac 登录密码")
                font: field.font
                color: ViewerPalette.textTertiary
            }
        }
        ViewerPressButtonStyle {
            id: eye
            objectName: "eyeButton"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30
            pressedScale: 0.95
            pressedOpacity: 0.84
            contentItem: Item {
                ViewerSymbol {
                    objectName: "eyeSymbol"
                    anchors.centerIn: parent
                    name: sheet.passwordSymbol
                    size: 15
                    weight: Font.Medium
                    color: ViewerPalette.textSecondary
                }
            }
            onClicked: sheet.toggleReveal()
        }
    }

    // Both states.
    ViewerSwitchRow {
        objectName: "autoPromptRow"
        width: root.width
        iconName: sheet.switchSymbol
        label: "连上锁屏 Mac 时自动提示"
        isOn: sheet.autoPrompt
        onSwitched: value => sheet.autoPrompt = value
    }

    Text {
        objectName: "saveError"
        visible: !root.saved && sheet.saveErrorText !== ""
        width: root.width
        wrapMode: Text.Wrap
        text: sheet.saveErrorText
        font.pixelSize: 13
        color: ViewerPalette.danger
    }

    ViewerPrimaryButton {
        objectName: "unlockButton"
        visible: root.saved && sheet.showsUnlockButton
        width: root.width
        title: sheet.unlockTitle
        onClicked: sheet.unlock()
    }
    ViewerSecondaryButton {
        objectName: "updateButton"
        visible: root.saved
        width: root.width
        title: "更新登录密码"
        onClicked: sheet.startUpdate()
    }
    ViewerDangerButton {
        objectName: "clearButton"
        visible: root.saved
        width: root.width
        title: "清除已保存的密码"
        minHeight: 48
        fontSize: 16
        cornerRadius: 15
        onClicked: sheet.clear()
    }

    ViewerPrimaryButton {
        objectName: "saveButton"
        visible: !root.saved
        width: root.width
        title: sheet.saveTitle
        disabled: sheet.saveDisabled
        onClicked: if (!sheet.saveDisabled) sheet.save()
    }
    ViewerSecondaryButton {
        objectName: "cancelEditButton"
        visible: !root.saved && sheet.showsCancel
        width: root.width
        title: "取消"
        onClicked: sheet.cancelEdit()
    }
}
