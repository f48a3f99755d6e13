import QtQuick
import QtQuick.Controls.Basic as Basic
import Vantorix.Host.UI

// The general settings page: the name shown on the controlling devices, the interface
// language (applied at once), three switches and a note; "取消" and "保存" for the edited
// copies, "保存" disabled while the trimmed name is empty.
Item {
    id: page
    property var host
    property var pages

    HostIntro {
        id: intro
        objectName: "pageIntro"
        anchors.left: parent.left
        anchors.right: parent.right
        title: page.host.pageTitle
        subtitle: page.host.pageSubtitle
    }
    Flickable {
        id: scroll
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: intro.bottom
        anchors.bottom: buttons.top
        anchors.bottomMargin: 14
        clip: true
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        Basic.ScrollBar.vertical: Basic.ScrollBar {
            // Shown whenever the content scrolls; content that fits has nothing to show.
            policy: Basic.ScrollBar.AlwaysOn
            visible: scroll.contentHeight > scroll.height
        }
        Column {
            id: column
            width: scroll.width - 12
            spacing: 14
            Column {
                width: parent.width
                spacing: 7
                Text {
                    anchors.left: parent.left
                    text: qsTr("在主控端显示的名称")
                    color: HostPalette.textPrimary
                    font.pixelSize: 14
                }
                Rectangle {
                    width: parent.width
                    height: nameField.implicitHeight + 20
                    radius: 9
                    color: HostPalette.cardFill
                    border.color: HostPalette.hairline
                    border.width: 1
                    TextInput {
                        id: nameField
                        objectName: "nameField"
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        verticalAlignment: TextInput.AlignVCenter
                        horizontalAlignment: TextInput.AlignLeft
                        clip: true
                        color: HostPalette.textPrimary
                        selectionColor: HostPalette.mint
                        selectedTextColor: HostPalette.mintInk
                        font.pixelSize: 14
                        text: page.pages.draftDeviceName
                        onTextEdited: page.pages.draftDeviceName = text
                        onAccepted: focus = false
                    }
                    Text {
                        anchors.fill: nameField
                        verticalAlignment: Text.AlignVCenter
                        horizontalAlignment: Text.AlignLeft
                        visible: nameField.text.length === 0
                        text: qsTr("我的 Mac")
                        color: HostPalette.textSecondary
                        opacity: 0.6
                        font.pixelSize: 14
                    }
                }
            }
            Column {
                width: parent.width
                spacing: 7
                Text {
                    anchors.left: parent.left
                    text: qsTr("语言")
                    color: HostPalette.textPrimary
                    font.pixelSize: 14
                }
                Rectangle {
                    id: languageButton
                    objectName: "languageButton"
                    width: parent.width
                    height: selection.implicitHeight + 20
                    radius: 9
                    color: HostPalette.cardFill
                    border.color: HostPalette.hairline
                    border.width: 1
                    HostSymbol {
                        id: globe
                        anchors.left: parent.left
                        anchors.leftMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "globe"
                        color: HostPalette.mint
                    }
                    Text {
                        id: selection
                        objectName: "languageSelection"
                        anchors.left: globe.right
                        anchors.leftMargin: 8
                        anchors.right: chevron.left
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                        text: page.pages.languageSelectionLabel
                        color: HostPalette.textPrimary
                        font.pixelSize: 14
                    }
                    HostSymbol {
                        id: chevron
                        anchors.right: parent.right
                        anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.up.chevron.down"
                        size: 11
                        color: HostPalette.textSecondary
                    }
                    TapHandler { onTapped: languageMenu.open() }
                    Basic.Popup {
                        id: languageMenu
                        objectName: "languageMenu"
                        y: languageButton.height + 4
                        width: languageButton.width
                        height: Math.min(languageList.contentHeight + 12, 250)
                        padding: 6
                        background: Rectangle {
                            radius: 9
                            color: HostPalette.panel
                            border.color: HostPalette.panelStroke
                            border.width: 1
                        }
                        contentItem: ListView {
                            id: languageList
                            objectName: "languageList"
                            // A popup lies outside the page's item tree: it mirrors with it.
                            LayoutMirroring.enabled: page.LayoutMirroring.enabled
                            LayoutMirroring.childrenInherit: true
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            model: page.pages.languageItems
                            Basic.ScrollBar.vertical: Basic.ScrollBar {
                                policy: Basic.ScrollBar.AlwaysOn
                                visible: languageList.contentHeight > languageList.height
                            }
                            delegate: Rectangle {
                                id: entry
                                required property var modelData
                                required property int index
                                objectName: "languageItem" + index
                                property bool checked: modelData.checked
                                width: languageList.width - 10
                                height: 30
                                radius: 6
                                color: entryHover.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent"
                                Text {
                                    anchors.left: parent.left
                                    anchors.leftMargin: 10
                                    anchors.right: check.left
                                    anchors.rightMargin: 8
                                    anchors.verticalCenter: parent.verticalCenter
                                    horizontalAlignment: Text.AlignLeft
                                    elide: Text.ElideRight
                                    text: entry.modelData.label
                                    color: HostPalette.textPrimary
                                    font.pixelSize: 13
                                }
                                HostSymbol {
                                    id: check
                                    objectName: "languageCheck"
                                    anchors.right: parent.right
                                    anchors.rightMargin: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: entry.checked
                                    name: "checkmark"
                                    size: 12
                                    color: HostPalette.mint
                                }
                                HoverHandler { id: entryHover }
                                TapHandler {
                                    onTapped: {
                                        languageMenu.close()
                                        page.pages.selectLanguage(entry.index)
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Column {
                objectName: "switchRows"
                width: parent.width
                spacing: 2
                topPadding: 4
                HostMintSwitchRow {
                    objectName: "launchAtLoginSwitch"
                    width: parent.width
                    label: "登录 Mac 后自动启动"
                    isOn: page.pages.draftLaunchAtLogin
                    onEdited: (value) => page.pages.draftLaunchAtLogin = value
                }
                HostMintSwitchRow {
                    objectName: "preventSleepSwitch"
                    width: parent.width
                    label: "运行期间防止 Mac 空闲睡眠"
                    isOn: page.pages.draftPreventSleep
                    onEdited: (value) => page.pages.draftPreventSleep = value
                }
                HostMintSwitchRow {
                    objectName: "wakeDisplaySwitch"
                    width: parent.width
                    label: "收到远程连接时唤醒屏幕"
                    isOn: page.pages.draftWakeDisplay
                    onEdited: (value) => page.pages.draftWakeDisplay = value
                }
            }
            Text {
                width: parent.width
                topPadding: 4
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignLeft
                text: qsTr("关闭窗口后仍在菜单栏运行。退出应用将停止远程访问。")
                color: HostPalette.textSecondary
                font.pixelSize: 13
            }
        }
    }
    Item {
        id: buttons
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: save.implicitHeight
        HostFlatButton {
            objectName: "settingsCancelButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            title: "取消"
            tint: HostPalette.textSecondary
            onAction: page.pages.cancelSettings()
        }
        HostPrimaryButton {
            id: save
            objectName: "settingsSaveButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            title: "保存"
            disabled: !page.pages.saveEnabled
            onAction: page.pages.saveSettings()
        }
    }
}
