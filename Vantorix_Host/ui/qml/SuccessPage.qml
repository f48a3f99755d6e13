import QtQuick
import Vantorix.Host.UI

// The pairing-success page: the new viewer's rights, and the way out to the menu bar.
Item {
    id: page
    property var host
    // Closes the main window the way the sidebar's collapse button does.
    signal closeWindow()

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        HostSymbol { name: "checkmark.circle.fill"; size: 52; color: HostPalette.mint }
        Item { width: 1; height: 12 }
        HostIntro {
            width: parent.width
            title: "配对成功"
            subtitle: page.host.successSubtitle
        }
        Rectangle {
            width: parent.width
            height: rows.implicitHeight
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
                    model: [
                        { label: "访问权限", value: page.host.successAccess, name: "accessValue" },
                        { label: "连接确认", value: page.host.successConfirmation, name: "confirmationValue" }
                    ]
                    delegate: Item {
                        required property var modelData
                        required property int index
                        width: rows.width
                        height: Math.max(rowLabel.implicitHeight, rowValue.implicitHeight) + 28
                        Rectangle {
                            visible: index > 0
                            width: parent.width
                            height: 1
                            color: HostPalette.hairline
                        }
                        Text {
                            id: rowLabel
                            anchors.left: parent.left
                            anchors.right: rowValue.left
                            anchors.rightMargin: 12
                            anchors.verticalCenter: parent.verticalCenter
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignLeft
                            text: qsTr(modelData.label)
                            color: HostPalette.textSecondary
                            font.pixelSize: 14
                        }
                        Text {
                            id: rowValue
                            objectName: modelData.name
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.value
                            color: HostPalette.textPrimary
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                        }
                    }
                }
            }
        }
        Item { width: 1; height: 16 }
        Text {
            objectName: "successHint"
            width: parent.width
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            text: page.host.successHint
            color: HostPalette.textSecondary
            font.pixelSize: 13
        }
    }
    HostPrimaryButton {
        objectName: "doneButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        title: "完成，收起到菜单栏"
        onAction: {
            page.host.finishOnboarding()
            page.closeWindow()
        }
    }
}
