import QtQuick
import QtQuick.Controls.Basic as Basic
import Vantorix.Host.UI

// The connection-history page: newest entry first, the time of day and "head · event" per
// row, a divider between rows (none above the first), "暂无记录" while the log is empty, and
// "完成" at the bottom.
Item {
    id: page
    property var host
    property var pages
    signal closeWindow()

    HostIntro {
        id: intro
        objectName: "pageIntro"
        anchors.left: parent.left
        anchors.right: parent.right
        title: page.host.pageTitle
        subtitle: page.host.pageSubtitle
    }
    Text {
        objectName: "historyEmpty"
        visible: page.pages.historyRows.length === 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: list.verticalCenter
        horizontalAlignment: Text.AlignHCenter
        text: qsTr("暂无记录")
        color: HostPalette.textSecondary
        font.pixelSize: 14
    }
    ListView {
        id: list
        objectName: "historyList"
        visible: page.pages.historyRows.length > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: intro.bottom
        anchors.bottom: done.top
        anchors.bottomMargin: 14
        clip: true
        model: page.pages.historyRows
        boundsBehavior: Flickable.StopAtBounds
        Basic.ScrollBar.vertical: Basic.ScrollBar {
            // Shown whenever the content scrolls; content that fits has nothing to show.
            policy: Basic.ScrollBar.AlwaysOn
            visible: list.contentHeight > list.height
        }
        delegate: Item {
            id: row
            required property var modelData
            required property int index
            objectName: "historyRow" + index
            width: ListView.view.width
            height: 26 + Math.max(time.implicitHeight, line.implicitHeight) + (index >= 1 ? 1 : 0)
            Rectangle {
                objectName: "historyDivider"
                visible: row.index >= 1
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 1
                color: HostPalette.hairline
            }
            Text {
                id: time
                objectName: "historyTime"
                anchors.left: parent.left
                anchors.verticalCenter: line.verticalCenter
                text: row.modelData.time
                color: HostPalette.textSecondary
                font.pixelSize: 13
            }
            Text {
                id: line
                objectName: "historyLine"
                anchors.left: time.right
                anchors.leftMargin: 14
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 13
                text: row.modelData.line
                textFormat: Text.PlainText
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignLeft
                color: HostPalette.textPrimary
                font.pixelSize: 14
            }
        }
    }
    HostPrimaryButton {
        id: done
        objectName: "historyDoneButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        title: "完成"
        onAction: page.closeWindow()
    }
}
