import QtQuick
import Vantorix.Host.UI

// The paired-devices page: the title block, the card of paired viewers (or the empty text),
// why a new device cannot be added, and at the bottom "done" and resume or "add device". A row
// click opens the device editor; only the viewer in session has "stop now". Names are shown as
// stored.
Item {
    id: page
    property var host
    signal closeWindow()

    HostIntro {
        id: intro
        objectName: "pageIntro"
        anchors.left: parent.left
        anchors.right: parent.right
        title: page.host.pageTitle
        subtitle: page.host.pageSubtitle
    }

    Item {
        id: listArea
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: intro.bottom
        anchors.bottom: blocked.visible ? blocked.top : buttons.top
        anchors.bottomMargin: blocked.visible ? 12 : 10

        Text {
            objectName: "emptyText"
            visible: page.host.deviceRows.length === 0
            anchors.centerIn: parent
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: qsTr("还没有设备可以访问这台 Mac。")
            color: HostPalette.textSecondary
            font.pixelSize: 14
        }
        Flickable {
            id: scroll
            objectName: "deviceScroll"
            visible: page.host.deviceRows.length > 0
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: card.height
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height + 0.5
            Rectangle {
                id: card
                objectName: "deviceCard"
                width: scroll.width
                height: cardRows.height
                radius: 15
                color: HostPalette.cardFill
                border.width: 1
                border.color: HostPalette.cardStroke
                Column {
                    id: cardRows
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 18
                    anchors.rightMargin: 18
                    Repeater {
                        objectName: "deviceRepeater"
                        model: page.host.deviceRows
                        delegate: Column {
                            id: entry
                            required property var modelData
                            required property int index
                            width: cardRows.width
                            Rectangle {
                                objectName: "deviceDivider" + entry.index
                                visible: entry.index > 0
                                width: parent.width
                                height: 1
                                color: HostPalette.hairline
                            }
                            Item {
                                width: parent.width
                                height: Math.max(62, rowTexts.height + 16)
                                Item {
                                    objectName: "deviceRow_" + entry.modelData.deviceId
                                    anchors.left: parent.left
                                    anchors.right: stop.visible ? stop.left : parent.right
                                    anchors.rightMargin: stop.visible ? 12 : 0
                                    height: parent.height
                                    HostSymbol {
                                        id: rowSymbol
                                        anchors.left: parent.left
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 28
                                        name: entry.modelData.symbol
                                        size: 24
                                        color: HostPalette.mint
                                    }
                                    Column {
                                        id: rowTexts
                                        anchors.left: rowSymbol.right
                                        anchors.leftMargin: 12
                                        anchors.right: chevron.left
                                        anchors.rightMargin: 12
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 3
                                        Text {
                                            objectName: "deviceRowName"
                                            width: parent.width
                                            horizontalAlignment: Text.AlignLeft
                                            elide: Text.ElideRight
                                            textFormat: Text.PlainText
                                            text: entry.modelData.name
                                            color: HostPalette.textPrimary
                                            font.pixelSize: 15
                                            font.weight: Font.DemiBold
                                        }
                                        Text {
                                            objectName: "deviceSummary"
                                            width: parent.width
                                            horizontalAlignment: Text.AlignLeft
                                            textFormat: Text.PlainText
                                            text: entry.modelData.summary
                                            color: HostPalette.textSecondary
                                            font.pixelSize: 13
                                        }
                                    }
                                    HostSymbol {
                                        id: chevron
                                        anchors.right: parent.right
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: "chevron.forward"
                                        size: 13
                                        color: HostPalette.textSecondary
                                        // Points the way the row reads.
                                        transform: Scale {
                                            origin.x: chevron.width / 2
                                            xScale: chevron.LayoutMirroring.enabled ? -1 : 1
                                        }
                                    }
                                    TapHandler {
                                        onTapped: page.host.beginEditing(entry.modelData.deviceId)
                                    }
                                }
                                HostDangerButton {
                                    id: stop
                                    objectName: "stopButton_" + entry.modelData.deviceId
                                    visible: entry.modelData.showsStop
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    title: "立即停止"
                                    onAction: page.host.stopSessionNow()
                                }
                            }
                        }
                    }
                }
            }
        }
        HostScrollMark { flickable: scroll }
    }

    Text {
        id: blocked
        objectName: "addDeviceBlockedText"
        visible: page.host.addDeviceBlockedText !== ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.bottomMargin: 10
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        text: page.host.addDeviceBlockedText
        color: HostPalette.textSecondary
        font.pixelSize: 13
    }

    Item {
        id: buttons
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: primary.height
        HostFlatButton {
            objectName: "doneButton"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            title: "完成"
            tint: HostPalette.textSecondary
            onAction: page.closeWindow()
        }
        HostPrimaryButton {
            id: primary
            objectName: "devicesPrimaryButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            title: page.host.isPaused ? "恢复接受连接" : "添加设备"
            icon: page.host.isPaused ? "" : "plus"
            disabled: !page.host.isPaused && page.host.addDeviceDisabled
            onAction: page.host.devicesPrimary()
        }
    }
}
