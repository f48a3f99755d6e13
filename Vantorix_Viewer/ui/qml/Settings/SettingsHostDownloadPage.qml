import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Layouts
import QtQuick.Dialogs

// How to install the host program: the address as a link, a button that opens it, a copy to
// the clipboard with a two-second confirmation and a link file saved where the user chooses.
Column {
    id: root
    property var model
    spacing: 12

    Text {
        text: qsTr("安装 Vantorix Host")
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: ViewerPalette.accent
    }
    Text {
        width: root.width
        text: root.model.downloadIntro
        font.pixelSize: 14
        color: ViewerPalette.textSecondary
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignLeft
    }
    ViewerPressButtonStyle {
        objectName: "linkCard"
        width: root.width
        implicitHeight: linkRow.implicitHeight + 22
        leftPadding: 12
        rightPadding: 12
        topPadding: 11
        bottomPadding: 11
        veilRadius: 12
        onClicked: root.model.openDownloadPage()
        background: Rectangle {
            radius: 12
            color: Qt.rgba(ViewerPalette.background.r, ViewerPalette.background.g, ViewerPalette.background.b, 0.75)
            border.width: 1
            border.color: ViewerPalette.divider
        }
        contentItem: RowLayout {
            id: linkRow
            spacing: 8
            ViewerSymbol { name: "link"; size: 13; color: ViewerPalette.accent }
            Text {
                objectName: "address"
                Layout.fillWidth: true
                Layout.rightMargin: 4
                text: root.model.downloadAddressText
                font.pixelSize: 13
                font.family: "monospace"
                color: ViewerPalette.textPrimary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            ViewerSymbol { name: "arrow.up.right"; size: 12; color: ViewerPalette.accent }
        }
    }
    ViewerPrimaryButton {
        objectName: "openButton"
        width: root.width
        title: "打开下载页面"
        onClicked: root.model.openDownloadPage()
    }
    Row {
        width: root.width
        spacing: 10
        Repeater {
            model: 2
            delegate: ViewerPressButtonStyle {
                id: action
                required property int index
                readonly property bool isCopy: index === 0
                readonly property bool copied: isCopy && root.model.copiedDownloadLink
                readonly property color tint: copied ? ViewerPalette.accent : ViewerPalette.textPrimary
                objectName: isCopy ? "copyButton" : "shareButton"
                width: (root.width - 10) / 2
                implicitHeight: Math.max(44, actionRow.implicitHeight)
                veilRadius: 12
                onClicked: {
                    if (isCopy) {
                        root.model.copyDownloadLink()
                    } else {
                        linkDialog.selectedFile = linkDialog.currentFolder + "/" + root.model.linkFileName
                        linkDialog.open()
                    }
                }
                background: Rectangle {
                    radius: 12
                    color: ViewerPalette.buttonFill
                    border.width: 1
                    border.color: ViewerPalette.divider
                }
                contentItem: Item {
                    Row {
                        id: actionRow
                        anchors.centerIn: parent
                        spacing: 6
                        ViewerSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: action.isCopy ? (action.copied ? "checkmark" : "doc.on.doc") : "square.and.arrow.up"
                            size: 13
                            color: action.tint
                        }
                        Text {
                            objectName: "actionText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: action.isCopy ? (action.copied ? qsTr("已复制链接") : qsTr("复制下载链接")) : qsTr("分享链接")
                            font.pixelSize: 14
                            font.weight: Font.Medium
                            color: action.tint
                        }
                    }
                }
            }
        }
    }
    Text {
        objectName: "linkNote"
        visible: root.model.exportNote !== ""
        width: root.width
        text: root.model.exportNote
        font.pixelSize: 12
        color: ViewerPalette.warningText
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    FileDialog {
        id: linkDialog
        objectName: "linkDialog"
        title: qsTr("分享链接")
        fileMode: FileDialog.SaveFile
        onAccepted: root.model.saveLinkTo(selectedFile)
    }
}
