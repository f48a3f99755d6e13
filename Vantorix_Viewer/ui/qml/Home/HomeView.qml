import QtQuick
import Vantorix.Viewer.UI

// The home screen: the list column (header with the add button, signaling banner, host rows,
// settings button), the detail frame of the selected host, the notice banner at the top and
// one dialog at a time. Every rule comes from the model; this file only draws.
Item {
    id: root
    property var model
    property var settingsModel: null
    property bool rightToLeft: false
    readonly property var m: model.metrics(width, height)

    Component.onCompleted: model.windowShown()

    Rectangle { anchors.fill: parent; color: ViewerPalette.background }

    Row {
        id: layout
        anchors.fill: parent
        // List column.
        Rectangle {
            objectName: "listColumn"
            width: root.m.listWidth
            height: parent.height
            color: ViewerPalette.sidebar
            Column {
                id: listTop
                x: root.m.listPadding
                width: parent.width - 2 * root.m.listPadding
                spacing: 0
                Item { width: 1; height: 18 }
                Item {
                    width: parent.width
                    height: Math.max(title.implicitHeight, plus.height) + 5.32 * root.m.unit
                    Text {
                        id: title
                        objectName: "listTitle"
                        anchors.left: parent.left
                        anchors.leftMargin: 0.016 * root.width
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("我的 Mac")
                        font.pixelSize: root.m.listTitleSize
                        font.weight: Font.Bold
                        font.letterSpacing: -0.035 * root.m.listTitleSize
                        color: ViewerPalette.textPrimary
                    }
                    ViewerPressButtonStyle {
                        id: plus
                        objectName: "addButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 0.008 * root.width
                        anchors.verticalCenter: parent.verticalCenter
                        width: root.m.plusFrame
                        height: root.m.plusFrame
                        pressedScale: 0.91
                        Accessible.name: qsTr("添加设备")
                        contentItem: Item {
                            ViewerSymbol {
                                anchors.centerIn: parent
                                name: "plus"
                                size: root.m.plusSize
                                color: ViewerPalette.textPrimary
                            }
                        }
                        onClicked: root.model.beginAddDevice()
                    }
                }
                SignalingBanner {
                    width: parent.width
                    model: root.model
                    visible: root.model.showSignalingBanner
                }
            }
            Flickable {
                objectName: "hostList"
                anchors.top: listTop.bottom
                anchors.bottom: bottomButtons.top
                x: root.m.listPadding
                width: parent.width - 2 * root.m.listPadding
                clip: true
                contentHeight: rows.implicitHeight + 16
                visible: root.model.hasHosts
                Column {
                    id: rows
                    width: parent.width
                    spacing: root.m.rowSpacing
                    Repeater {
                        model: root.model.hosts
                        HostRow {
                            width: rows.width
                            metrics: root.m
                            windowWidth: root.width
                            hostName: model.name
                            kind: model.kind
                            statusText: model.statusText
                            statusColor: model.statusColor
                            selected: model.selected
                            onClicked: root.model.selectHost(model.deviceId)
                        }
                    }
                }
            }
            Column {
                id: bottomButtons
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 0.014 * root.width
                x: root.m.listPadding
                width: parent.width - 2 * root.m.listPadding
                spacing: 8
                // This machine's own host side: in the host program's window only.
                ViewerPressButtonStyle {
                    objectName: "hostManagementButton"
                    visible: root.model.showsHostManagement
                    width: parent.width
                    height: hostRow.implicitHeight + 18
                    veilRadius: 12
                    readonly property real s: root.m.rowNameSize
                    background: Rectangle {
                        radius: 12
                        color: Qt.rgba(164 / 255, 248 / 255, 215 / 255, 0.09)
                        border.width: 1
                        border.color: Qt.rgba(164 / 255, 248 / 255, 215 / 255, 0.28)
                    }
                    contentItem: Item {
                        Row {
                            id: hostRow
                            x: 12
                            width: parent.width - 24
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10
                            ViewerSymbol {
                                id: hostIcon
                                anchors.verticalCenter: parent.verticalCenter
                                name: "menubar.rectangle"
                                size: Math.max(0.95 * root.m.rowNameSize, 14)
                                color: ViewerPalette.accent
                            }
                            Column {
                                anchors.verticalCenter: parent.verticalCenter
                                width: hostRow.width - hostIcon.width - hostChevron.width - 2 * hostRow.spacing
                                spacing: 2
                                Text {
                                    objectName: "hostManagementTitle"
                                    width: parent.width
                                    text: qsTr("本机被控管理")
                                    elide: Text.ElideRight
                                    font.pixelSize: Math.max(0.88 * root.m.rowNameSize, 13.5)
                                    font.weight: Font.DemiBold
                                    color: ViewerPalette.textPrimary
                                }
                                Row {
                                    visible: root.model.hostStatusTitle !== ""
                                    spacing: 5
                                    Rectangle {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 6
                                        height: 6
                                        radius: 3
                                        color: root.model.hostStatusColor
                                    }
                                    Text {
                                        objectName: "hostStatusTitle"
                                        text: root.model.hostStatusTitle
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                        color: ViewerPalette.textSecondary
                                    }
                                }
                            }
                            ViewerSymbol {
                                id: hostChevron
                                anchors.verticalCenter: parent.verticalCenter
                                name: "chevron.forward"
                                size: 11.5
                                color: ViewerPalette.textSecondary
                            }
                        }
                    }
                    onClicked: root.model.openHostWindow()
                }
                ViewerRowPressButtonStyle {
                    objectName: "settingsButton"
                    width: parent.width
                    height: Math.max(52, settingsRow.implicitHeight)
                    cornerRadius: 11
                    contentItem: Item {
                        Row {
                            id: settingsRow
                            anchors.left: parent.left
                            anchors.leftMargin: 0.0142 * root.width
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 0.015 * root.width
                            ViewerSymbol {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "gearshape"
                                size: 1.22 * root.m.rowNameSize
                                color: ViewerPalette.textPrimary
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTr("设置")
                                font.pixelSize: root.m.rowNameSize
                                font.weight: Font.Medium
                                color: ViewerPalette.textPrimary
                            }
                        }
                    }
                    onClicked: root.model.openModal("settings")
                }
            }
        }
        Rectangle { width: 1; height: parent.height; color: ViewerPalette.sidebarDivider }
        // Detail frame.
        Item {
            objectName: "detailFrame"
            width: root.m.detailWidth
            height: parent.height
            HostDetailPane {
                anchors.fill: parent
                visible: root.model.hasSelection
                model: root.model
                metrics: root.m
                windowWidth: root.width
            }
            Column {
                objectName: "emptyState"
                anchors.centerIn: parent
                visible: !root.model.hasSelection
                spacing: 28
                ViewerDeviceOutlineIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: "imac"
                    size: 84
                    color: Qt.rgba(249 / 255, 250 / 255, 252 / 255, 0.88)
                    lineWidth: 2
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("添加你的第一台 Mac")
                    font.pixelSize: root.m.emptyTitleSize
                    font.weight: Font.DemiBold
                    color: ViewerPalette.textPrimary
                }
                ViewerPressButtonStyle {
                    objectName: "emptyAddButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 220
                    height: 50
                    background: Rectangle { radius: 15; color: ViewerPalette.accent }
                    contentItem: Text {
                        text: qsTr("添加设备")
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: ViewerPalette.onAccent
                    }
                    onClicked: root.model.beginAddDevice()
                }
            }
        }
    }

    HomeDialogs {
        objectName: "dialogs"
        anchors.fill: parent
        model: root.model
        settingsModel: root.settingsModel
        rightToLeft: root.rightToLeft
        behind: layout
    }

    NoticeBanner {
        objectName: "noticeBanner"
        anchors.top: parent.top
        anchors.topMargin: 14
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(480, parent.width - 36)
        model: root.model
        visible: root.model.noticeBanner !== ""
    }
}
