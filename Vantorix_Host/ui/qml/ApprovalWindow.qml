import QtQuick
import QtQuick.Window
import Vantorix.Host.UI

// The connection-approval window: a dialog that stays on top, 410 wide, its height from the
// content; laid out right to left for the languages written that way. Its presenter centres,
// raises and activates it and marks it urgent.
Window {
    id: window
    property var host
    property var language: null
    property bool rightToLeft: language ? language.rightToLeft : false

    flags: Qt.Dialog | Qt.WindowStaysOnTopHint
    title: qsTr("远程连接确认")
    width: 410
    minimumWidth: 410
    maximumWidth: 410
    height: content.implicitHeight
    color: HostPalette.panel

    ApprovalContent {
        id: content
        objectName: "approvalContent"
        anchors.fill: parent
        host: window.host
        LayoutMirroring.enabled: window.rightToLeft
        LayoutMirroring.childrenInherit: true
    }
}
