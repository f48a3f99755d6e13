import QtQuick
import Vantorix.Viewer.UI
import QtQuick.Layouts
import QtQuick.Controls.Basic as Basic

// The language page: a search bar and the filtered languages; a row makes its language the
// chosen one at once (again, when it already is).
Column {
    id: root
    property var model
    spacing: 10

    Rectangle {
        objectName: "searchBar"
        width: root.width
        height: 38
        radius: 11
        color: Qt.rgba(ViewerPalette.background.r, ViewerPalette.background.g, ViewerPalette.background.b, 0.72)
        border.width: 1
        border.color: ViewerPalette.divider
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8
            ViewerSymbol { name: "magnifyingglass"; size: 13; color: ViewerPalette.textSecondary }
            TextInput {
                id: field
                objectName: "searchField"
                Layout.fillWidth: true
                text: root.model.languageSearch
                onTextEdited: root.model.languageSearch = text
                font.pixelSize: 14
                color: ViewerPalette.textPrimary
                selectionColor: ViewerPalette.selection
                clip: true
                Text {
                    anchors.fill: parent
                    visible: field.text === ""
                    text: qsTr("搜索语言")
                    font: field.font
                    color: ViewerPalette.textSecondary
                }
            }
            ViewerPressButtonStyle {
                objectName: "clearButton"
                visible: root.model.showsClearButton
                implicitWidth: 18
                implicitHeight: 18
                onClicked: root.model.languageSearch = ""
                contentItem: Item {
                    ViewerSymbol { anchors.centerIn: parent; name: "xmark.circle.fill"; size: 14; color: ViewerPalette.textSecondary }
                }
            }
        }
    }

    ListView {
        id: list
        objectName: "languageList"
        width: root.width
        height: Math.min(contentHeight, 320)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.model.languageRows
        Basic.ScrollBar.vertical: Basic.ScrollBar {
            objectName: "scrollBar"
            // Shown whenever the list scrolls; a list that fits has nothing to show.
            policy: Basic.ScrollBar.AlwaysOn
            visible: list.contentHeight > list.height
        }
        delegate: Column {
            id: entry
            required property var modelData
            required property int index
            width: list.width - 10
            x: 4
            ViewerDivider { width: entry.width; visible: entry.index >= 1 }
            ViewerRowPressButtonStyle {
                objectName: "language:" + entry.modelData.rawValue
                width: entry.width
                implicitHeight: names.implicitHeight + 18
                onClicked: root.model.chooseLanguage(entry.modelData.rawValue)
                contentItem: RowLayout {
                    spacing: 10
                    Column {
                        id: names
                        Layout.fillWidth: true
                        Layout.leftMargin: 4
                        spacing: 2
                        Text {
                            text: entry.modelData.nativeName
                            font.pixelSize: 15
                            font.weight: entry.modelData.chosen ? Font.DemiBold : Font.Medium
                            color: entry.modelData.chosen ? ViewerPalette.accent : ViewerPalette.textPrimary
                        }
                        Text {
                            visible: entry.modelData.englishName !== ""
                            text: entry.modelData.englishName
                            font.pixelSize: 12
                            color: ViewerPalette.textSecondary
                        }
                    }
                    ViewerSymbol {
                        Layout.rightMargin: 4
                        visible: entry.modelData.chosen
                        name: "checkmark"
                        size: 14
                        color: ViewerPalette.accent
                    }
                }
            }
        }
    }
}
