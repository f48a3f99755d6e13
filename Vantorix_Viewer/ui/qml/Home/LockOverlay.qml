import QtQuick
import Vantorix.Viewer.UI

// The lock overlay: the top layer of the window while the viewer is locked. It takes every
// click and key; the login password unlocks.
Rectangle {
    id: root
    property var model
    color: ViewerPalette.background
    onVisibleChanged: if (visible) password.forceActiveFocus()
    Component.onCompleted: if (visible) password.forceActiveFocus()

    MouseArea { anchors.fill: parent; hoverEnabled: true; acceptedButtons: Qt.AllButtons }
    Keys.onPressed: event => event.accepted = true

    Column {
        anchors.centerIn: parent
        spacing: 18
        ViewerSymbol {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "lock.shield.fill"
            size: 52
            color: ViewerPalette.accent
        }
        Text {
            objectName: "lockTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.lockTitle
            font.pixelSize: 24
            font.weight: Font.DemiBold
            color: ViewerPalette.textPrimary
        }
        Text {
            objectName: "lockExplanation"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.lockExplanation
            font.pixelSize: 14
            color: ViewerPalette.textSecondary
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 280
            height: 44
            radius: 12
            color: Qt.rgba(1, 1, 1, 0.06)
            border.width: 1
            border.color: ViewerPalette.divider
            TextInput {
                id: password
                objectName: "passwordField"
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                verticalAlignment: TextInput.AlignVCenter
                echoMode: TextInput.Password
                font.pixelSize: 16
                color: ViewerPalette.textPrimary
                enabled: !root.model.isAuthenticating
                focus: true
                onAccepted: unlockButton.unlock()
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: password.text.length === 0
                    text: qsTr("登录密码")
                    font.pixelSize: 16
                    color: ViewerPalette.textSecondary
                }
            }
        }
        ViewerPressButtonStyle {
            id: unlockButton
            objectName: "unlockButton"
            function unlock() {
                root.model.unlock(password.text)
                password.text = ""
            }
            anchors.horizontalCenter: parent.horizontalCenter
            pressedScale: 0.95
            pressedOpacity: 0.84
            width: 180
            height: 48
            enabled: !root.model.isAuthenticating
            background: Rectangle { radius: 15; color: ViewerPalette.accent }
            contentItem: Text {
                text: qsTr("解锁")
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: ViewerPalette.onAccent
            }
            onClicked: unlock()
        }
    }
}
