import QtQuick
import Vantorix.Host.UI

// A page that shows only its title block so far: the current page's intro.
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
}
