import QtQuick
import QtQuick.Controls.Basic as Basic
import Vantorix.Host.UI

// The tray popover, 288 wide, its height following the content: the device name and status,
// the running session's card with "立即停止", the rows, and the quit row or its confirmation.
// Drawn dark; opaque where no compositing manager can show its rounded corners.
Item {
    id: root
    objectName: "popoverRoot"
    property var model
    property var language
    width: 288
    height: column.implicitHeight + 20
    LayoutMirroring.enabled: root.language ? root.language.rightToLeft : false
    LayoutMirroring.childrenInherit: true

    Rectangle {
        anchors.fill: parent
        visible: root.model.opaqueBackdrop
        color: Qt.rgba(14 / 255, 20 / 255, 29 / 255, 1)
    }
    Rectangle {
        anchors.fill: parent
        radius: root.model.opaqueBackdrop ? 0 : 12
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(16 / 255, 23 / 255, 34 / 255, 0.96) }
            GradientStop { position: 1; color: Qt.rgba(11 / 255, 16 / 255, 24 / 255, 0.98) }
        }
        border.color: Qt.rgba(1, 1, 1, 0.10)
        border.width: root.model.opaqueBackdrop ? 0 : 1
    }
    Column {
        id: column
        x: 10
        y: 10
        width: parent.width - 20
        spacing: 2

        // Header.
        Item {
            width: parent.width
            height: Math.max(nameBlock.implicitHeight, 30) + 16
            Column {
                id: nameBlock
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.right: gear.left
                anchors.rightMargin: 8
                y: 6
                spacing: 4
                Text {
                    objectName: "popoverDeviceName"
                    width: parent.width
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideRight
                    text: root.model.deviceName
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
                Row {
                    spacing: 6
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 7; height: 7; radius: 3.5
                        color: root.model.statusColor
                    }
                    Text {
                        objectName: "popoverStatus"
                        text: root.model.statusTitle
                        color: root.model.statusColor
                        font.pixelSize: 12
                        font.weight: Font.Medium
                    }
                }
            }
            Rectangle {
                id: gear
                objectName: "popoverGear"
                anchors.right: parent.right
                anchors.rightMargin: 10
                y: 6 + (nameBlock.implicitHeight - height) / 2
                width: 30; height: 30; radius: 15
                color: gearHover.hovered ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.08)
                border.color: gearHover.hovered ? Qt.rgba(1, 1, 1, 0.24) : Qt.rgba(1, 1, 1, 0.12)
                border.width: 0.8
                HostSymbol {
                    anchors.centerIn: parent
                    name: "gearshape"
                    size: 13.5
                    color: gearHover.hovered ? "white" : Qt.rgba(1, 1, 1, 0.85)
                }
                HoverHandler { id: gearHover }
                TapHandler { onTapped: root.model.openSettings() }
                Basic.ToolTip.visible: gearHover.hovered
                Basic.ToolTip.delay: 500
                Basic.ToolTip.text: qsTr("打开通用设置")
            }
        }

        // Session card.
        Item {
            objectName: "sessionCard"
            visible: root.model.hasSession
            width: parent.width
            height: visible ? card.height + 6 : 0
            Rectangle {
                id: card
                x: 2
                width: parent.width - 4
                height: cardColumn.implicitHeight + 22
                radius: 11
                color: Qt.rgba(HostPalette.mint.r, HostPalette.mint.g, HostPalette.mint.b, 0.10)
                border.color: Qt.rgba(HostPalette.mint.r, HostPalette.mint.g, HostPalette.mint.b, 0.28)
                border.width: 0.8
                Column {
                    id: cardColumn
                    x: 11; y: 11
                    width: parent.width - 22
                    spacing: 5
                    Row {
                        spacing: 6
                        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 6; height: 6; radius: 3; color: HostPalette.mint }
                        Text {
                            objectName: "sessionViewerLine"
                            width: cardColumn.width - 12
                            elide: Text.ElideRight
                            horizontalAlignment: Text.AlignLeft
                            text: root.model.viewerLine
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                    }
                    Row {
                        spacing: 6
                        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 6; height: 6; radius: 3; color: root.model.qualityColor }
                        Text {
                            objectName: "sessionQualityLine"
                            width: cardColumn.width - 12
                            horizontalAlignment: Text.AlignLeft
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 10
                            text: root.model.qualityLine
                            color: Qt.rgba(1, 1, 1, 0.76)
                            font.pixelSize: 12
                        }
                    }
                    Row {
                        spacing: 6
                        HostSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: root.model.remoteMicLive ? "mic.fill" : "mic.slash"
                            size: 12
                            color: root.model.remoteMicLive ? HostPalette.warning : Qt.rgba(1, 1, 1, 0.65)
                        }
                        Text {
                            text: root.model.micText
                            color: root.model.remoteMicLive ? HostPalette.warning : Qt.rgba(1, 1, 1, 0.68)
                            font.pixelSize: 12
                        }
                    }
                    Item { width: 1; height: 4 }
                    Rectangle {
                        objectName: "stopNowButton"
                        width: cardColumn.width
                        height: 32
                        radius: 8
                        color: HostPalette.dangerFill
                        border.color: Qt.rgba(1, 1, 1, 0.14)
                        border.width: 0.7
                        Row {
                            anchors.centerIn: parent
                            spacing: 6
                            HostSymbol { anchors.verticalCenter: parent.verticalCenter; name: "stop.circle.fill"; size: 13; color: "white" }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTr("立即停止")
                                color: "white"
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                            }
                        }
                        TapHandler { onTapped: root.model.stopNow() }
                    }
                }
            }
        }

        // Rows and dividers; the quit row gives way to its confirmation.
        Repeater {
            model: root.model.rows
            Item {
                id: entry
                required property var modelData
                readonly property bool isQuit: modelData.action === 10
                objectName: modelData.divider ? "popoverDivider" : "popoverRow" + modelData.action
                visible: !(isQuit && root.model.confirmQuit)
                width: column.width
                height: !visible ? 0 : modelData.divider ? 10.8 : 33
                Rectangle {
                    visible: entry.modelData.divider
                    x: 8; y: 5
                    width: parent.width - 16
                    height: 0.8
                    color: Qt.rgba(1, 1, 1, 0.10)
                }
                Rectangle {
                    visible: !entry.modelData.divider
                    anchors.fill: parent
                    radius: 8
                    opacity: entry.modelData.disabled ? 0.36 : 1
                    readonly property bool hot: rowHover.hovered && !entry.modelData.disabled
                    readonly property bool accented: entry.modelData.accent.a > 0
                    color: hot ? Qt.rgba(1, 1, 1, 0.10) : "transparent"
                    border.color: hot ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                    border.width: 0.6
                    HostSymbol {
                        id: rowIcon
                        x: 10 + (18 - width) / 2
                        anchors.verticalCenter: parent.verticalCenter
                        name: entry.modelData.icon
                        size: 13.5
                        color: parent.accented ? entry.modelData.accent
                             : parent.hot ? HostPalette.mint : Qt.rgba(1, 1, 1, 0.72)
                    }
                    Text {
                        anchors.left: parent.left
                        anchors.leftMargin: 38
                        anchors.right: count.left
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignLeft
                        elide: Text.ElideRight
                        text: entry.modelData.title
                        color: parent.accented ? entry.modelData.accent
                             : parent.hot ? "white" : Qt.rgba(1, 1, 1, 0.90)
                        font.pixelSize: 14
                        font.weight: Font.Medium
                    }
                    Rectangle {
                        id: count
                        objectName: "rowCount"
                        visible: entry.modelData.count !== ""
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: visible ? countText.implicitWidth + 14 : 0
                        height: countText.implicitHeight + 4
                        radius: height / 2
                        color: parent.hot ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(1, 1, 1, 0.10)
                        Text {
                            id: countText
                            anchors.centerIn: parent
                            text: entry.modelData.count
                            color: Qt.rgba(1, 1, 1, 0.88)
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                        }
                    }
                    HoverHandler { id: rowHover; enabled: !entry.modelData.divider }
                    TapHandler {
                        enabled: !entry.modelData.divider && !entry.modelData.disabled
                        onTapped: root.model.activate(entry.modelData.action)
                    }
                }
            }
        }

        Rectangle {
            objectName: "quitConfirmation"
            visible: root.model.confirmQuit
            width: parent.width
            height: visible ? confirmColumn.implicitHeight + 20 : 0
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.06)
            border.color: Qt.rgba(1, 1, 1, 0.10)
            border.width: 0.7
            Column {
                id: confirmColumn
                x: 10; y: 10
                width: parent.width - 20
                spacing: 8
                Text {
                    width: parent.width
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    text: qsTr("所有会话都会结束。再次打开前，设备无法连接这台 Mac。")
                    color: Qt.rgba(1, 1, 1, 0.74)
                    font.pixelSize: 12
                }
                Item {
                    width: parent.width
                    height: Math.max(cancelQuit.implicitHeight, confirmQuit.implicitHeight)
                    HostSoftButton {
                        id: cancelQuit
                        objectName: "cancelQuitButton"
                        anchors.left: parent.left
                        title: "取消"
                        tint: HostPalette.textPrimary
                        bg: HostPalette.softFill
                        onAction: root.model.cancelQuit()
                    }
                    HostDangerButton {
                        id: confirmQuit
                        objectName: "confirmQuitButton"
                        anchors.right: parent.right
                        title: "确认退出"
                        onAction: root.model.confirmQuitNow()
                    }
                }
            }
        }

        Text {
            objectName: "popoverError"
            visible: root.model.operationError !== ""
            width: parent.width
            leftPadding: 10
            rightPadding: 10
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            text: root.model.operationError
            textFormat: Text.PlainText
            color: HostPalette.danger
            font.pixelSize: 12
        }
    }
}
