import QtQuick
import Vantorix.Host.UI

// The connection-approval window's content: who asks for which access, the downgrade note, and
// deny or allow. It never closes its window; the answer clears the request.
Item {
    id: root
    property var host
    implicitWidth: 410
    implicitHeight: host.approvalPending ? column.implicitHeight + 48 : 48

    Column {
        id: column
        visible: root.host.approvalPending
        anchors.fill: parent
        anchors.margins: 24
        spacing: 14
        Text {
            width: parent.width
            text: root.host.approvalTitle
            color: "white"
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "approvalRequest"
            width: parent.width
            text: root.host.approvalRequest
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            color: HostPalette.textSecondary
            font.pixelSize: 14
        }
        Text {
            objectName: "downgradeNote"
            width: parent.width
            visible: text !== ""
            text: root.host.approvalDowngradeNote
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignLeft
            color: HostPalette.warning
            font.pixelSize: 13
        }
        Item {
            width: parent.width
            height: Math.max(deny.height, allow.height) + 8
            HostSoftButton {
                id: deny
                objectName: "denyButton"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                title: "拒绝连接"
                tint: HostPalette.textPrimary
                bg: HostPalette.softFill
                onAction: root.host.resolveApproval(false)
            }
            HostPrimaryButton {
                id: allow
                objectName: "allowButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                title: "允许本次"
                onAction: root.host.resolveApproval(true)
            }
        }
    }
}
