import QtQuick
import Vantorix.Viewer.UI

// Rename, test before leaving, remove: the actions on the selected host.
Column {
    property var model
    spacing: 0
    ViewerFlatRow {
        objectName: "renameRow"; width: parent.width; iconName: "pencil"; label: "重命名"
        minHeight: 56; fontSize: 16
        onClicked: model.beginRename()
    }
    ViewerDivider { width: parent.width }
    ViewerFlatRow {
        objectName: "testRow"; width: parent.width; iconName: "wifi"; label: "出门前试连"
        minHeight: 56; fontSize: 16
        onClicked: model.startPreDepartureTest()
    }
    ViewerDivider { width: parent.width }
    ViewerFlatRow {
        objectName: "removeRow"; width: parent.width; iconName: "trash"; label: "移除设备"
        minHeight: 56; fontSize: 16
        onClicked: model.openModal("removeDevice")
    }
}
