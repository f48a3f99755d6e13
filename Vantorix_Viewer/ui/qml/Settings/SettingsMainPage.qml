import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Layouts
import QtQuick.Dialogs

// The main list: sound and lock switches; language, the diagnostics export and the privacy
// page. The export asks where to save and writes the file only when accepted.
Column {
    id: root
    property var model
    spacing: 6

    Column {
        width: root.width
        ViewerSwitchRow {
            objectName: "muteRow"
            width: parent.width
            label: "连接时静音"
            isOn: root.model.muteOnConnect
            onSwitched: value => root.model.muteOnConnect = value
        }
        ViewerDivider { width: parent.width }
        ViewerSwitchRow {
            objectName: "appLockRow"
            width: parent.width
            label: "用登录密码解锁"
            isOn: root.model.appLockEnabled
            onSwitched: value => root.model.appLockEnabled = value
        }
    }
    Column {
        width: root.width
        ViewerFlatRow {
            objectName: "languageRow"
            width: parent.width
            iconName: "globe"
            label: "语言"
            value: root.model.languageValue
            minHeight: 50
            fontSize: 16
            onClicked: root.model.openLanguage()
        }
        ViewerDivider { width: parent.width }
        ViewerRowPressButtonStyle {
            objectName: "exportRow"
            width: parent.width
            implicitHeight: Math.max(50, exportRow.implicitHeight)
            onClicked: {
                exportDialog.selectedFile = exportDialog.currentFolder + "/" + root.model.proposedExportFileName
                exportDialog.open()
            }
            contentItem: RowLayout {
                id: exportRow
                spacing: 14
                Item {
                    Layout.preferredWidth: 24
                    Layout.preferredHeight: 18
                    ViewerSymbol { anchors.centerIn: parent; name: "square.and.arrow.up"; size: 18; color: ViewerPalette.textPrimary }
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignLeft
                    text: qsTr("导出诊断日志")
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: ViewerPalette.textPrimary
                }
                ViewerSymbol { name: "chevron.forward"; size: 13; color: ViewerPalette.textSecondary }
            }
        }
        Text {
            objectName: "exportNote"
            visible: root.model.exportNote !== ""
            width: parent.width
            text: root.model.exportNote
            font.pixelSize: 12
            color: ViewerPalette.warningText
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        ViewerDivider { width: parent.width }
        ViewerFlatRow {
            objectName: "aboutRow"
            width: parent.width
            iconName: "doc.text"
            label: "隐私与开源许可"
            minHeight: 50
            fontSize: 16
            onClicked: root.model.openAbout()
        }
    }

    FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        title: qsTr("导出诊断日志")
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("日志文件 (*.log)")]
        onAccepted: root.model.exportTo(selectedFile)
    }
}
