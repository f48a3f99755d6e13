import QtQuick
import Vantorix.Viewer.UI

// The status rows over the top of the picture, centred with 8 points between them: the
// microphone chip at the trailing edge, the quick-unlock pill or its set-up banner, the
// unlock error, the view-only badge and the notice. Which rows show is the screen's rule.
Column {
    id: root
    property var screen
    property Item behind: null
    readonly property bool compact: screen.isCompactLayout
    spacing: 8

    Item {
        objectName: "micRow"
        width: root.width
        height: chip.height
        visible: root.screen.micChip
        MicOnChip {
            id: chip
            anchors.right: parent.right
            anchors.rightMargin: 18
            compact: root.compact
            behind: root.behind
            onClicked: root.screen.turnMicOff()
        }
    }

    // The quick-unlock pill.
    ViewerPressButtonStyle {
        objectName: "quickUnlockPill"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.screen.quickUnlockRow === "pill"
        enabled: !root.screen.pillBusy
        pressedScale: 0.95
        pressedOpacity: 0.84
        veilRadius: height / 2
        onClicked: root.screen.requestQuickUnlock()
        contentItem: BannerCapsule {
            glassOpacity: 0.5
            strokeColor: Qt.rgba(ViewerPalette.accent.r, ViewerPalette.accent.g, ViewerPalette.accent.b, 0.42)
            horizontalPadding: 15
            verticalPadding: 8
            behind: root.behind
            Row {
                spacing: 8
                SessionSpinner {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.screen.pillBusy
                    size: 16 * 0.78
                    color: ViewerPalette.accent
                }
                ViewerSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !root.screen.pillBusy
                    name: root.screen.unlockIcon
                    size: 15
                    color: ViewerPalette.accent
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.screen.pillBusy ? qsTr("正在解锁 Mac…") : root.screen.pillTitle
                    font.pixelSize: Math.round(14.5)
                    font.weight: Font.DemiBold
                    color: ViewerPalette.textPrimary
                }
            }
        }
    }

    // The unlock set-up banner.
    BannerCapsule {
        objectName: "unlockSetupBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.screen.quickUnlockRow === "setupBanner"
        glassOpacity: 0.44
        behind: root.behind
        Row {
            spacing: 9
            ViewerPressButtonStyle {
                objectName: "setupButton"
                anchors.verticalCenter: parent.verticalCenter
                contentItem: Row {
                    spacing: 7
                    ViewerSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: root.screen.unlockIcon
                        size: 14
                        color: ViewerPalette.accent
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("设置快捷解锁")
                        font.pixelSize: Math.round(13.5)
                        font.weight: Font.DemiBold
                        color: ViewerPalette.textPrimary
                    }
                }
                onClicked: root.screen.activeModal = "quickUnlock"
            }
            BannerClose {
                objectName: "setupClose"
                weight: Font.DemiBold
                onClicked: root.screen.dismissUnlockSetupBanner()
            }
        }
    }

    // The quick-unlock error.
    BannerCapsule {
        objectName: "unlockErrorBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.screen.unlockErrorText !== ""
        glassOpacity: 0.48
        behind: root.behind
        Row {
            spacing: 8
            ViewerSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                size: 14
                color: ViewerPalette.warning
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.screen.unlockErrorText
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ViewerPalette.textPrimary
            }
            ViewerPressButtonStyle {
                objectName: "updatePasswordButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.screen.offersPasswordUpdate
                leftPadding: 10; rightPadding: 10; topPadding: 4; bottomPadding: 4
                background: Rectangle { radius: height / 2; color: ViewerPalette.accent }
                contentItem: Text {
                    text: qsTr("更新密码")
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: ViewerPalette.onAccent
                }
                onClicked: root.screen.updatePasswordFromBanner()
            }
            BannerClose {
                objectName: "errorClose"
                onClicked: root.screen.dismissUnlockError()
            }
        }
    }

    // The view-only badge.
    BannerCapsule {
        objectName: "viewOnlyBadge"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.screen.viewOnlyBadge
        glassOpacity: 0.42
        behind: root.behind
        Row {
            spacing: 6
            ViewerSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "eye"
                size: 14
                color: ViewerPalette.textPrimary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("仅查看")
                font.pixelSize: 14
                font.weight: Font.Medium
                color: ViewerPalette.textPrimary
            }
        }
    }

    // The notice.
    BannerCapsule {
        objectName: "noticeBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.screen.notice !== ""
        glassOpacity: 0.42
        behind: root.behind
        Row {
            spacing: 8
            ViewerSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: "info.circle.fill"
                size: 14
                color: ViewerPalette.warning
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.screen.notice
                font.pixelSize: 13
                color: ViewerPalette.textPrimary
            }
            BannerClose {
                objectName: "noticeClose"
                onClicked: root.screen.dismissNotice()
            }
        }
    }
}
