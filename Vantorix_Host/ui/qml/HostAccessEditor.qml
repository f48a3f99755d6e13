import QtQuick
import Vantorix.Host.UI

// What a paired device may do: view only or view and control, and whether its connections
// need no confirmation. Keeps no value: choices go out through the two signals.
Column {
    id: root
    property bool inputPermissionGranted: true
    property string access: "view"          // "view" or "control"
    property bool trustedWithoutConfirm: false
    signal accessEdited(string value)
    signal trustedWithoutConfirmEdited(bool value)

    spacing: 8

    Rectangle {
        width: root.width
        height: segments.implicitHeight + 8
        radius: 10
        color: Qt.rgba(1, 1, 1, 0.05)
        Row {
            id: segments
            anchors.fill: parent
            anchors.margins: 4
            spacing: 4
            Repeater {
                model: [
                    { value: "view", title: "仅查看", name: "viewSegment" },
                    { value: "control", title: "查看与控制", name: "controlSegment" }
                ]
                delegate: Item {
                    id: segment
                    required property var modelData
                    readonly property bool selected: root.access === modelData.value
                    readonly property bool enabledHere: modelData.value === "view" || root.inputPermissionGranted
                    objectName: modelData.name
                    width: (segments.width - segments.spacing) / 2
                    implicitHeight: Math.max(32, segmentTitle.implicitHeight)
                    height: implicitHeight
                    opacity: enabledHere ? 1 : 0.39
                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: segment.selected ? HostPalette.segmentSelection : "transparent"
                    }
                    Text {
                        id: segmentTitle
                        anchors.centerIn: parent
                        text: qsTr(segment.modelData.title)
                        color: segment.selected ? HostPalette.mint : HostPalette.textPrimary
                        font.pixelSize: 14
                        font.weight: Font.Medium
                    }
                    TapHandler {
                        enabled: segment.enabledHere
                        onTapped: root.accessEdited(segment.modelData.value)
                    }
                }
            }
        }
    }
    Text {
        objectName: "accessibilityNote"
        visible: !root.inputPermissionGranted
        width: root.width
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        text: qsTr("要允许控制，请先在 Mac 上开启辅助功能。")
        color: HostPalette.textSecondary
        font.pixelSize: 13
    }
    Item {
        width: root.width
        height: trustRow.height + 4
        HostMintSwitchRow {
            id: trustRow
            objectName: "trustRow"
            y: 4
            width: parent.width
            label: "以后连接无需在 Mac 上确认"
            isOn: root.trustedWithoutConfirm
            onEdited: (value) => root.trustedWithoutConfirmEdited(value)
        }
    }
    Text {
        objectName: "trustFootnote"
        width: root.width
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
        text: root.trustedWithoutConfirm ? qsTr("只对你自己的可信设备开启。即使人不在 Mac 旁，它也能连接。")
                                         : qsTr("每次连接都要在这台 Mac 上点按「允许」。")
        color: HostPalette.textSecondary
        font.pixelSize: 13
    }
}
