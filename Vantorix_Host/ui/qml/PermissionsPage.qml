import QtQuick
import Vantorix.Host.UI

// The permissions page: the title block, the card shown while the program runs from a
// temporary mount, the three permission rows, the status line with its "checked" note, the
// hint and the driver's message, and at the bottom "check again" and the primary button of the
// wizard or of the page (resume, next, done). Texts are keys; the driver's message is shown
// as it is.
Item {
    id: page
    property var host
    function tinted(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    // Scrolls only when the card, the hint and the driver's message do not fit above the
    // buttons.
    Flickable {
        id: scroll
        objectName: "permissionsScroll"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: primary.top
        anchors.bottomMargin: 14
        clip: true
        contentWidth: width
        contentHeight: content.height
        interactive: contentHeight > height + 0.5
        boundsBehavior: Flickable.StopAtBounds

    Column {
        id: content
        width: scroll.width
        spacing: 0

        HostIntro {
            objectName: "pageIntro"
            width: parent.width
            title: page.host.pageTitle
            subtitle: page.host.pageSubtitle
        }

        // The program runs from a temporary mount: what it sets up may not outlive the mount.
        Item {
            objectName: "temporaryMountCard"
            visible: page.host.runningFromTemporaryMount
            width: parent.width
            height: visible ? mountCard.height + 14 : 0
            Rectangle {
                id: mountCard
                width: parent.width
                height: mountRow.height + 24
                radius: 12
                color: page.tinted(HostPalette.warning, 0.08)
                border.width: 1
                border.color: page.tinted(HostPalette.warning, 0.28)
                Item {
                    id: mountRow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    height: Math.max(mountTexts.height, revealButton.height)
                    HostSymbol {
                        id: mountSymbol
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        name: "externaldrive.badge.exclamationmark"
                        size: 18
                        color: HostPalette.warning
                    }
                    Column {
                        id: mountTexts
                        anchors.left: mountSymbol.right
                        anchors.leftMargin: 12
                        anchors.right: revealButton.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                            text: qsTr("请先将应用复制到固定位置")
                            color: HostPalette.warning
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                        Text {
                            width: parent.width
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                            text: qsTr("正从临时挂载的软件包运行，开机启动可能失效。请将软件包移到固定位置后重新打开。")
                            color: HostPalette.textSecondary
                            font.pixelSize: 12
                        }
                    }
                    HostSoftButton {
                        id: revealButton
                        objectName: "revealProgramButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        title: "在文件管理器中显示"
                        tint: HostPalette.warning
                        bg: page.tinted(HostPalette.warning, 0.14)
                        onAction: page.host.revealProgram()
                    }
                }
            }
        }

        Rectangle {
            objectName: "permissionCard"
            width: parent.width
            height: rows.height
            radius: 15
            color: HostPalette.cardFill
            border.width: 1
            border.color: HostPalette.cardStroke
            Column {
                id: rows
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 18
                anchors.rightMargin: 18
                Repeater {
                    model: page.host.permissionRows
                    delegate: Column {
                        id: entry
                        required property var modelData
                        required property int index
                        width: rows.width
                        Rectangle {
                            visible: entry.index > 0
                            width: parent.width
                            height: 1
                            color: HostPalette.hairline
                        }
                        Item {
                            objectName: "permissionRow" + entry.index
                            width: parent.width
                            height: Math.max(74, rowTexts.height + 16)
                            HostSymbol {
                                id: rowSymbol
                                anchors.left: parent.left
                                anchors.verticalCenter: parent.verticalCenter
                                width: 30
                                name: entry.modelData.symbol
                                size: 24
                                color: HostPalette.mint
                            }
                            Column {
                                id: rowTexts
                                anchors.left: rowSymbol.right
                                anchors.leftMargin: 14
                                anchors.right: trailing.left
                                anchors.rightMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 3
                                Text {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignLeft
                                    text: qsTr(entry.modelData.title)
                                    color: HostPalette.textPrimary
                                    font.pixelSize: 15
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignLeft
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    text: qsTr(entry.modelData.detail)
                                    color: HostPalette.textSecondary
                                    font.pixelSize: 13
                                }
                            }
                            Item {
                                id: trailing
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: entry.modelData.granted ? badge.width : rowButton.implicitWidth
                                height: entry.modelData.granted ? badge.height : rowButton.implicitHeight
                                Row {
                                    id: badge
                                    objectName: "permissionBadge" + entry.index
                                    visible: entry.modelData.granted
                                    spacing: 5
                                    HostSymbol {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "checkmark.circle.fill"
                                        size: 13
                                        color: HostPalette.mint
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: qsTr(entry.modelData.badge)
                                        color: HostPalette.mint
                                        font.pixelSize: 13
                                        font.weight: Font.Medium
                                    }
                                }
                                HostSoftButton {
                                    id: rowButton
                                    objectName: "permissionButton" + entry.index
                                    anchors.fill: parent
                                    visible: !entry.modelData.granted
                                    title: entry.modelData.buttonTitle
                                    tint: HostPalette.mint
                                    bg: HostPalette.mintWash
                                    onAction: page.host.permissionRowAction(entry.modelData.action)
                                }
                            }
                        }
                    }
                }
            }
        }

        Item { width: 1; height: 16 }
        Row {
            objectName: "statusLine"
            spacing: 8
            HostSymbol {
                objectName: "permissionStatusSymbol"
                anchors.verticalCenter: parent.verticalCenter
                name: page.host.permissionStatusSymbol
                size: 15
                color: HostPalette.textSecondary
            }
            Text {
                objectName: "permissionStatusText"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr(page.host.permissionStatusText)
                color: HostPalette.textSecondary
                font.pixelSize: 13
            }
            Text {
                objectName: "checkedNote"
                anchors.verticalCenter: parent.verticalCenter
                visible: page.host.checkedFlash
                text: qsTr("已检查")
                color: HostPalette.mint
                font.pixelSize: 13
                font.weight: Font.Medium
            }
        }
        Text {
            objectName: "settingsHint"
            visible: page.host.permissionSettingsHint !== ""
            topPadding: 6
            width: parent.width
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            text: page.host.permissionSettingsHint
            color: page.tinted(HostPalette.textSecondary, 0.85)
            font.pixelSize: 12
        }
        Text {
            objectName: "driverMessage"
            visible: page.host.driverOperationMessage !== ""
            topPadding: 6
            width: parent.width
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            text: page.host.driverOperationMessage
            color: HostPalette.warning
            font.pixelSize: 12
        }
    }
    }

    HostScrollMark { flickable: scroll }

    HostFlatButton {
        objectName: "recheckButton"
        anchors.left: parent.left
        anchors.verticalCenter: primary.verticalCenter
        title: "重新检查"
        icon: "arrow.clockwise"
        tint: HostPalette.textSecondary
        onAction: page.host.recheckPermissions()
    }
    HostPrimaryButton {
        id: primary
        objectName: "permissionsPrimaryButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        title: page.host.permissionsButtonTitle
        trailingIcon: page.host.permissionsButtonTrailingIcon
        disabled: page.host.permissionsButtonDisabled
        onAction: page.host.permissionsPrimary()
    }
}
