import QtQuick
import Vantorix.Host.UI

// The permissions page: its title block and, at the bottom, "check again" and the primary
// button of the wizard or of the page (resume, next, done).
Item {
    id: page
    property var host
    HostIntro {
        objectName: "pageIntro"
        anchors.left: parent.left
        anchors.right: parent.right
        title: page.host.pageTitle
        subtitle: page.host.pageSubtitle
    }
    HostFlatButton {
        objectName: "recheckButton"
        anchors.left: parent.left
        anchors.verticalCenter: primary.verticalCenter
        title: "重新检查"
        icon: "arrow.clockwise"
        tint: HostPalette.textSecondary
        onAction: page.host.recheckPermissions()
    }
    HostPrimaryButton {
        id: primary
        objectName: "permissionsPrimaryButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        title: page.host.permissionsButtonTitle
        trailingIcon: page.host.permissionsButtonTrailingIcon
        disabled: page.host.permissionsButtonDisabled
        onAction: page.host.permissionsPrimary()
    }
}
