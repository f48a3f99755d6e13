import QtQuick
import Vantorix.Viewer.UI

// The dialog router: the open dialog's title and content in the dark modal. A dialog about the
// selected host shows nothing while none is selected (the model's modalShown).
Item {
    id: root
    property var model
    property var settingsModel: null
    property bool rightToLeft: false
    property Item behind: null
    readonly property string modal: model.activeModal
    readonly property var titles: ({
        settings: "设置", addDevice: "添加设备", deviceOptions: "设备选项", rename: "重命名",
        removeDevice: "移除设备", accessPermission: "访问权限", quickUnlock: "快捷解锁",
        preDepartureTest: "出门前试连", offlineHelp: "设备暂不可连接"
    })
    visible: model.modalShown

    Loader {
        anchors.fill: parent
        active: root.visible && root.modal === "settings" && root.settingsModel !== null
        sourceComponent: ViewerSettingsModal {
            objectName: "settingsModal"
            model: root.settingsModel
            rightToLeft: root.rightToLeft
            behind: root.behind
            onClose: root.model.closeModal()
        }
    }
    Loader {
        anchors.fill: parent
        active: root.visible && root.modal !== "settings"
        sourceComponent: ViewerDarkModal {
            objectName: "dialog_" + root.modal
            title: root.titles[root.modal] || ""
            behind: root.behind
            onClose: root.model.closeModal()
            Loader {
                width: parent ? parent.width : 0
                sourceComponent: root.contents[root.modal] || null
            }
        }
    }

    readonly property var contents: ({
        addDevice: addDevice, deviceOptions: deviceOptions, rename: rename,
        removeDevice: removeDevice, accessPermission: accessPermission,
        quickUnlock: quickUnlock, preDepartureTest: preDepartureTest, offlineHelp: offlineHelp
    })
    Component { id: addDevice; AddDeviceContent { model: root.model } }
    Component { id: deviceOptions; DeviceOptionsContent { model: root.model } }
    Component { id: rename; RenameContent { model: root.model } }
    Component { id: removeDevice; RemoveDeviceContent { model: root.model } }
    Component { id: accessPermission; AccessPermissionContent { model: root.model } }
    Component { id: quickUnlock; QuickUnlockContent { model: root.model } }
    Component { id: preDepartureTest; PreDepartureTestContent { model: root.model } }
    Component { id: offlineHelp; OfflineHelpContent { model: root.model } }
}
