import QtQuick
import QtQuick.Controls.Basic
import Vantorix.Viewer.UI

// The trial connection: progress while it runs, then the report.
Column {
    id: root
    property var model
    spacing: 12
    Row {
        objectName: "testProgress"
        visible: root.model && root.model.testContent === "running"
        spacing: 12
        topPadding: 12
        bottomPadding: 12
        BusyIndicator { width: 24; height: 24; running: parent.visible }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("正在试连…")
            font.pixelSize: 15
            color: ViewerPalette.textPrimary
        }
    }
    Column {
        objectName: "testReport"
        width: parent.width
        visible: root.model && root.model.testContent === "report"
        spacing: 12
        Row {
            spacing: 10
            ViewerSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: root.model && root.model.testSucceeded ? "checkmark.circle.fill" : "xmark.circle.fill"
                size: 24
                color: root.model && root.model.testSucceeded ? ViewerPalette.accent : ViewerPalette.danger
            }
            Text {
                objectName: "testVerdict"
                anchors.verticalCenter: parent.verticalCenter
                text: root.model ? root.model.testVerdict : ""
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: ViewerPalette.textPrimary
            }
        }
        Rectangle {
            width: parent.width
            visible: root.model && root.model.testLocalNetworkWarning
            height: warning.implicitHeight + 24
            radius: 12
            color: Qt.rgba(255 / 255, 191 / 255, 76 / 255, 0.12)
            Text {
                id: warning
                x: 12; y: 12
                width: parent.width - 24
                wrapMode: Text.Wrap
                text: qsTr("现在和 Mac 在同一个 Wi-Fi 下，能连上。出门前用手机流量再试一次更稳妥。")
                font.pixelSize: 13
                color: ViewerPalette.warning
            }
        }
        Column {
            width: parent.width
            Repeater {
                model: root.model ? root.model.testLines : []
                Item {
                    width: parent.width
                    height: Math.max(42, label.implicitHeight)
                    Text {
                        id: label
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.label
                        font.pixelSize: 14
                        color: ViewerPalette.textSecondary
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.value
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: ViewerPalette.textPrimary
                    }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.09) }
                }
            }
        }
        ViewerPrimaryButton {
            width: parent.width
            title: "完成"
            onClicked: root.model.closeModal()
        }
    }
}
