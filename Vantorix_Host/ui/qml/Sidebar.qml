import QtQuick
import Vantorix.Host.UI

// The main window's leading column: this computer, its status, the wizard steps or the
// navigation rows, and the collapse button.
Rectangle {
    id: root
    property var host
    // Whether this program has the window for controlling another computer.
    property bool controllerAvailable: false
    signal closeWindow()
    signal openController()

    width: 252
    color: HostPalette.sidebar

    Column {
        id: header
        anchors.top: parent.top
        anchors.topMargin: 40
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 8
        VantorixDeviceHeroIllustration {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 152
            height: 106
            compact: true
            formFactor: root.host.formFactor
            layout: root.host.artworkLayout(true, width, height)
        }
        Text {
            objectName: "deviceName"
            width: parent.width
            topPadding: 4
            horizontalAlignment: Text.AlignHCenter
            text: root.host.deviceName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: HostPalette.textPrimary
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8; height: 8; radius: 4
                color: root.host.statusColor
            }
            Text {
                objectName: "statusText"
                text: root.host.statusText
                color: root.host.statusColor
                font.pixelSize: 13
            }
        }
    }

    Column {
        id: rows
        anchors.top: header.bottom
        anchors.topMargin: 22
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 4

        Repeater {
            model: root.host.isWizardMode ? root.host.wizardStepTitles : []
            delegate: Rectangle {
                id: step
                required property string modelData
                required property int index
                readonly property string state_: root.host.wizardStepStates[index]
                objectName: "wizardStep" + index
                width: rows.width
                height: 39
                radius: 10
                color: state_ === "current" ? HostPalette.mintSelection : "transparent"
                Item {
                    id: marker
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: 19; height: 19
                    HostSymbol {
                        anchors.centerIn: parent
                        name: step.state_ === "done" ? "checkmark.circle.fill" : ""
                        size: 18
                        color: HostPalette.mint
                    }
                    Rectangle {
                        visible: step.state_ !== "done"
                        anchors.fill: parent
                        radius: 9.5
                        color: step.state_ === "current" ? HostPalette.mint : "transparent"
                        border.width: 1
                        border.color: step.state_ === "current" ? HostPalette.mint : Qt.rgba(1, 1, 1, 0.35)
                        Text {
                            anchors.centerIn: parent
                            text: step.index + 1
                            font.pixelSize: 12
                            font.bold: step.state_ === "current"
                            color: step.state_ === "current" ? HostPalette.mintInk : HostPalette.textSecondary
                        }
                    }
                }
                Text {
                    anchors.left: marker.right
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr(step.modelData)
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: step.state_ === "current" ? HostPalette.mint : HostPalette.textSecondary
                }
            }
        }

        Repeater {
            model: root.host.isWizardMode ? [] : root.host.navigationRows
            delegate: Rectangle {
                id: row
                required property var modelData
                readonly property bool selected: root.host.currentPage === modelData.page
                objectName: "row_" + modelData.page
                width: rows.width
                height: 39
                radius: 10
                color: selected ? HostPalette.mintSelection : "transparent"
                HostSymbol {
                    id: rowIcon
                    anchors.left: parent.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.modelData.symbol
                    size: 15
                    color: row.selected ? HostPalette.mint : HostPalette.textPrimary
                }
                Text {
                    anchors.left: rowIcon.right
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr(row.modelData.title)
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: row.selected ? HostPalette.mint : HostPalette.textPrimary
                }
                TapHandler { onTapped: root.host.selectPage(row.modelData.page) }
            }
        }
    }

    // Opens the window for controlling another computer (or brings it to the front); the main
    // window and its page stay as they are.
    Rectangle {
        objectName: "controllerButton"
        visible: root.controllerAvailable
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: collapseButton.top
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.bottomMargin: 6
        height: 39
        radius: 10
        color: Qt.rgba(HostPalette.mint.r, HostPalette.mint.g, HostPalette.mint.b, 0.11)
        border.width: 1
        border.color: Qt.rgba(HostPalette.mint.r, HostPalette.mint.g, HostPalette.mint.b, 0.30)
        HostSymbol {
            id: controllerIcon
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "desktopcomputer"
            size: 15
            color: HostPalette.mint
        }
        Text {
            anchors.left: controllerIcon.right
            anchors.leftMargin: 10
            anchors.right: controllerArrow.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("控制其他 Mac")
            font.pixelSize: 14
            font.weight: Font.DemiBold
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 10
            elide: Text.ElideRight
            color: HostPalette.mint
        }
        HostSymbol {
            id: controllerArrow
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.up.forward.app"
            size: 12.5
            color: HostPalette.mint
        }
        TapHandler { onTapped: root.openController() }
    }

    Item {
        id: collapseButton
        objectName: "collapseButton"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.bottomMargin: 14
        height: 39
        HostSymbol {
            id: collapseIcon
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "menubar.rectangle"
            size: 15
            color: HostPalette.collapseButtonTint
        }
        Text {
            anchors.left: collapseIcon.right
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("收起到菜单栏")
            font.pixelSize: 14
            font.weight: Font.Medium
            color: HostPalette.collapseButtonTint
        }
        HostSymbol {
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.forward"
            size: 12
            color: HostPalette.collapseButtonTint
        }
        TapHandler { onTapped: root.closeWindow() }
    }
}
